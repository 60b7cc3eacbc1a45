# The fixture tree's targets and their links.
set(QV_LINKS_qv_core [==[qv_platform;qv_pdf]==])
set(QV_LINKS_qv_mod_alpha [==[qv_core;qv_mod_beta]==])
set(QV_LINKS_qv_production_piece [==[qv_core;qv_mod_alpha]==])
set(QV_LAYERING_TARGETS [==[qv_core;qv_mod_alpha;qv_production_piece]==])

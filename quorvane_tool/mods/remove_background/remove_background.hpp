#pragma once
// Background removal of queued raster jobs: a segmentation model cuts each
// job's image out, the alpha is cleaned against the original colours, and the
// result is written to <job folder>/derived/rembg/<stem>_rembg.png.
//
// The module's work, one header per unit.

#include "quorvane_tool/mods/remove_background/alpha_gate.hpp"
#include "quorvane_tool/mods/remove_background/bulk.hpp"
#include "quorvane_tool/mods/remove_background/job_list.hpp"
#include "quorvane_tool/mods/remove_background/lines.hpp"
#include "quorvane_tool/mods/remove_background/process_one.hpp"

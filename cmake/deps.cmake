# Libraries from Debian's packages, found once for the whole tree as global
# targets qv::<name>. Modules link the ones they use.
find_package(PkgConfig REQUIRED)

function(qv_pkg name module)
  pkg_check_modules(QV_PKG_${name} REQUIRED IMPORTED_TARGET GLOBAL ${module})
  add_library(qv::${name} ALIAS PkgConfig::QV_PKG_${name})
endfunction()

qv_pkg(pcre2 libpcre2-8)
qv_pkg(icu_uc icu-uc)
qv_pkg(qpdf libqpdf)
# QPDF's smart-pointer transition: our code uses std::shared_ptr only.
set_property(TARGET PkgConfig::QV_PKG_qpdf APPEND PROPERTY
  INTERFACE_COMPILE_DEFINITIONS POINTERHOLDER_TRANSITION=4)
qv_pkg(poppler_cpp poppler-cpp)
qv_pkg(poppler_glib poppler-glib)
qv_pkg(cairo cairo)
qv_pkg(geos geos)
qv_pkg(xml2 libxml-2.0)
qv_pkg(lcms2 lcms2)
qv_pkg(polyclipping polyclipping)
qv_pkg(crypto libcrypto)
qv_pkg(curl libcurl)
qv_pkg(deflate libdeflate)
qv_pkg(jpeg libjpeg)

find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs dnn)
add_library(qv_opencv INTERFACE)
target_include_directories(qv_opencv SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
target_link_libraries(qv_opencv INTERFACE ${OpenCV_LIBS})
add_library(qv::opencv ALIAS qv_opencv)

find_package(Boost 1.74 REQUIRED)
add_library(qv::boost ALIAS Boost::headers)

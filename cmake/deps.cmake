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
qv_pkg(zlib zlib)
qv_pkg(jpeg libjpeg)

find_package(OpenCV 4 REQUIRED COMPONENTS core imgproc imgcodecs dnn)
add_library(qv_opencv INTERFACE)
target_include_directories(qv_opencv SYSTEM INTERFACE ${OpenCV_INCLUDE_DIRS})
# Core and image processing only: the codecs (which bring GDAL and a hundred
# format libraries) and dnn are linked by their plugins alone, and by tests.
target_link_libraries(qv_opencv INTERFACE opencv_core opencv_imgproc)
add_library(qv::opencv ALIAS qv_opencv)
add_library(qv_opencv_codecs INTERFACE)
target_link_libraries(qv_opencv_codecs INTERFACE qv_opencv opencv_imgcodecs)
add_library(qv::opencv_codecs ALIAS qv_opencv_codecs)
add_library(qv_opencv_dnn INTERFACE)
target_link_libraries(qv_opencv_dnn INTERFACE qv_opencv opencv_dnn)
add_library(qv::opencv_dnn ALIAS qv_opencv_dnn)

find_package(Boost 1.74 REQUIRED)
add_library(qv::boost ALIAS Boost::headers)

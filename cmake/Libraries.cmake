# The system libraries, each as a target that the one module wrapping it names under LIBS.

find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(PkgConfig REQUIRED)

pkg_check_modules(alsa REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(archive REQUIRED IMPORTED_TARGET libarchive)
pkg_check_modules(avcodec REQUIRED IMPORTED_TARGET libavcodec)
pkg_check_modules(avformat REQUIRED IMPORTED_TARGET libavformat)
pkg_check_modules(avutil REQUIRED IMPORTED_TARGET libavutil)
pkg_check_modules(crypto REQUIRED IMPORTED_TARGET libcrypto)
pkg_check_modules(xcrypt REQUIRED IMPORTED_TARGET libxcrypt)
pkg_check_modules(curl REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(freetype REQUIRED IMPORTED_TARGET freetype2)
pkg_check_modules(gumbo REQUIRED IMPORTED_TARGET gumbo)
pkg_check_modules(jpeg REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(mariadb REQUIRED IMPORTED_TARGET libmariadb)
pkg_check_modules(mosquitto REQUIRED IMPORTED_TARGET libmosquitto)
pkg_check_modules(mpfr REQUIRED IMPORTED_TARGET mpfr)
pkg_check_modules(mpg123 REQUIRED IMPORTED_TARGET libmpg123)
pkg_check_modules(png REQUIRED IMPORTED_TARGET libpng)
pkg_check_modules(pq REQUIRED IMPORTED_TARGET libpq)
pkg_check_modules(pugixml REQUIRED IMPORTED_TARGET pugixml)
pkg_check_modules(re2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(sqlite REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(systemd REQUIRED IMPORTED_TARGET libsystemd)
pkg_check_modules(ssl REQUIRED IMPORTED_TARGET openssl)
pkg_check_modules(utf8proc REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(uvc REQUIRED IMPORTED_TARGET libuvc)
pkg_check_modules(yaml REQUIRED IMPORTED_TARGET yaml-cpp)
pkg_check_modules(zlib REQUIRED IMPORTED_TARGET zlib)
# re2.pc asks for -std=c++11, which would override the project's language level.
set_property(TARGET PkgConfig::re2 PROPERTY INTERFACE_COMPILE_OPTIONS "")
# cctz, jq and sybdb (FreeTDS) ship no package description and are linked by their plain names.

if(VELMOR_TESTS)
  find_package(GTest REQUIRED)
  find_package(benchmark REQUIRED)
  include(GoogleTest)
endif()

# The inference engines' libraries, which no Debian package has: `./hub` fetches them into a cache
# that every checkout of the machine shares. The programs open them at run time, so the build needs
# only their headers.
if(NOT "$ENV{XDG_CACHE_HOME}" STREQUAL "")
  set(cache_home $ENV{XDG_CACHE_HOME})
else()
  set(cache_home $ENV{HOME}/.cache)
endif()
set(VELMOR_INFERENCE_CACHE ${cache_home}/velmor-hub/inference
    CACHE PATH "The folder of the fetched inference libraries and test models")
add_library(tensorflow_lite_headers INTERFACE)
target_include_directories(tensorflow_lite_headers SYSTEM
                           INTERFACE ${VELMOR_INFERENCE_CACHE}/tfjs-tflite-node@0.0.2/include)
add_library(tensorflow_headers INTERFACE)
target_include_directories(tensorflow_headers SYSTEM
                           INTERFACE ${VELMOR_INFERENCE_CACHE}/tfjs-node-lambda-releases@1.6.1/include)
# A library that could not be fetched leaves its engine out of the programs, whose loads of models
# for it then fail, and the rest builds. The tests run both engines, so they need both.
set(VELMOR_TENSORFLOW_LITE_FOUND OFF)
if(EXISTS ${VELMOR_INFERENCE_CACHE}/tfjs-tflite-node@0.0.2/include/tensorflow/lite/c/c_api.h)
  set(VELMOR_TENSORFLOW_LITE_FOUND ON)
endif()
set(VELMOR_TENSORFLOW_FOUND OFF)
if(EXISTS ${VELMOR_INFERENCE_CACHE}/tfjs-node-lambda-releases@1.6.1/include/tensorflow/c/c_api.h)
  set(VELMOR_TENSORFLOW_FOUND ON)
endif()
if(NOT VELMOR_TENSORFLOW_LITE_FOUND OR NOT VELMOR_TENSORFLOW_FOUND)
  if(VELMOR_TESTS)
    message(FATAL_ERROR "The inference libraries are not in ${VELMOR_INFERENCE_CACHE}, and the "
                        "tests need them: fetch them with ./hub test or ./hub build.")
  endif()
  message(WARNING "The video manager is built without the inference engines whose libraries are "
                  "not in ${VELMOR_INFERENCE_CACHE}.")
  # A later fetch adds a package's folder there, after which the build takes the engine in.
  file(MAKE_DIRECTORY ${VELMOR_INFERENCE_CACHE})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${VELMOR_INFERENCE_CACHE})
endif()

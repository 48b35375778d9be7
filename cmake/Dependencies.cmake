# Every outside library, found once, as imported targets named dep::<name>.
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

function(vuma_pkg name)
  pkg_check_modules(${name} REQUIRED IMPORTED_TARGET ${ARGN})
  add_library(dep::${name} ALIAS PkgConfig::${name})
endfunction()

vuma_pkg(zstd libzstd)
# CRC-32 for STUN fingerprints.
vuma_pkg(zlib zlib)
vuma_pkg(gnutls gnutls)
vuma_pkg(glib glib-2.0 gobject-2.0 gio-2.0)
# Screen readers: ATK objects and the bridge that puts them on the AT-SPI bus.
vuma_pkg(atk atk atk-bridge-2.0)
vuma_pkg(sdl2 sdl2)
vuma_pkg(cairo cairo)
vuma_pkg(pango pangocairo pango fontconfig)
vuma_pkg(gstreamer gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0 gstreamer-audio-1.0)
vuma_pkg(openh264 openh264)
vuma_pkg(ngtcp2 libngtcp2 libngtcp2_crypto_gnutls)
vuma_pkg(uuid uuid)
vuma_pkg(webp libwebp)
vuma_pkg(x11 x11)

find_package(nlohmann_json 3 REQUIRED)
add_library(dep::json ALIAS nlohmann_json::nlohmann_json)

# stb ships headers only.
add_library(dep_stb INTERFACE)
target_include_directories(dep_stb SYSTEM INTERFACE /usr/include/stb)
add_library(dep::stb ALIAS dep_stb)

if(VUMA_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VUMA_BUILD_BENCH AND NOT VUMA_SANITIZE)
  find_package(benchmark REQUIRED)
endif()

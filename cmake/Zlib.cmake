# zlib, the deflate of the ZIP writer. Provides the target veskalpkg_zlib.
#  - Native Linux: Debian's zlib1g-dev; MSVC: vcpkg's zlib (find_package(ZLIB)).
#  - mingw-w64 cross build: Debian's libz-mingw-w64-dev, linked from its static
#    library so that veskalpkg.exe needs no zlib1.dll beside it.
add_library(veskalpkg_zlib INTERFACE)
if(MINGW)
  find_path(VESKALPKG_ZLIB_INCLUDE_DIR zlib.h REQUIRED)
  find_library(VESKALPKG_ZLIB_STATIC_LIBRARY NAMES libz.a REQUIRED)
  target_include_directories(veskalpkg_zlib INTERFACE "${VESKALPKG_ZLIB_INCLUDE_DIR}")
  target_link_libraries(veskalpkg_zlib INTERFACE "${VESKALPKG_ZLIB_STATIC_LIBRARY}")
else()
  find_package(ZLIB REQUIRED)
  target_link_libraries(veskalpkg_zlib INTERFACE ZLIB::ZLIB)
endif()

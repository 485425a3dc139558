# libyaml, the C reference YAML parser. Provides the target veskalpkg_yaml.
#  - Native Linux: Debian's libyaml-dev through pkg-config (yaml-0.1).
#  - MSVC: vcpkg's libyaml (find_package(yaml CONFIG)).
#  - mingw-w64 cross build: Debian ships no mingw libyaml, so its source package
#    is built statically from the local tarball that dev/fetch-libyaml.sh fetched.
#
# The tarball's name and SHA-256 below are the one record of the sources the build
# trusts: dev/fetch-libyaml.sh reads both lines from here.
set(VESKALPKG_LIBYAML_FILE libyaml_0.2.5.orig.tar.gz)
set(VESKALPKG_LIBYAML_SHA256 fa240dbf262be053f3898006d502d514936c818e422afdcf33921c63bed9bf2e)
set(VESKALPKG_LIBYAML_TARBALL "${PROJECT_SOURCE_DIR}/.cache/${VESKALPKG_LIBYAML_FILE}"
    CACHE FILEPATH "libyaml source tarball for builds without a system libyaml")

add_library(veskalpkg_yaml INTERFACE)

if(CMAKE_CROSSCOMPILING OR VESKALPKG_BUNDLED_LIBYAML)
  include(FetchContent)
  FetchContent_Declare(libyaml
    URL "file://${VESKALPKG_LIBYAML_TARBALL}"
    URL_HASH SHA256=${VESKALPKG_LIBYAML_SHA256})
  # Keep libyaml's own tests out of ours and build it as a static library.
  set(BUILD_TESTING OFF CACHE BOOL "" FORCE)
  set(BUILD_SHARED_LIBS OFF CACHE BOOL "" FORCE)
  FetchContent_MakeAvailable(libyaml)
  target_link_libraries(veskalpkg_yaml INTERFACE yaml)
elseif(MSVC)
  find_package(yaml CONFIG REQUIRED)
  target_link_libraries(veskalpkg_yaml INTERFACE yaml)
else()
  find_package(PkgConfig REQUIRED)
  pkg_check_modules(YAML REQUIRED IMPORTED_TARGET yaml-0.1)
  target_link_libraries(veskalpkg_yaml INTERFACE PkgConfig::YAML)
endif()

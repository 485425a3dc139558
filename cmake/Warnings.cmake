# Warnings live on one INTERFACE target so every target of ours gets the same set.
# VESKALPKG_WERROR turns them into errors; the test command sets it.
add_library(veskalpkg_warnings INTERFACE)
if(MSVC)
  target_compile_options(veskalpkg_warnings INTERFACE /W4 $<$<BOOL:${VESKALPKG_WERROR}>:/WX>)
else()
  target_compile_options(veskalpkg_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align -Wunused
    -Woverloaded-virtual -Wnull-dereference -Wimplicit-fallthrough
    $<$<BOOL:${VESKALPKG_WERROR}>:-Werror>)
endif()

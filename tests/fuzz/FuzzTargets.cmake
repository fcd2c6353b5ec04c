# The fuzz targets and their entry points, shared by the libFuzzer build (clang,
# tests/fuzz/CMakeLists.txt) and the regression runner of the test suite
# (tests/fuzz/regress/CMakeLists.txt).
set(VT_FUZZ_DIR ${CMAKE_CURRENT_LIST_DIR})
set(VT_FUZZ_TARGETS catalogue options trim_times probe file_tags)
set(VT_FUZZ_SOURCE_catalogue CatalogueFuzz.cpp)
set(VT_FUZZ_SOURCE_options OptionsFuzz.cpp)
set(VT_FUZZ_SOURCE_trim_times TrimTimesFuzz.cpp)
set(VT_FUZZ_SOURCE_probe ProbeFuzz.cpp)
set(VT_FUZZ_SOURCE_file_tags FileTagsFuzz.cpp)

# The project's sources the entry points reach outside the media library: the
# catalogue, the trim model and the command line's readers.
set(VT_FUZZ_PARSER_SOURCES
  ${VT_FUZZ_DIR}/FuzzSupport.cpp
  ${CMAKE_SOURCE_DIR}/src/app/Profiles.cpp
  ${CMAKE_SOURCE_DIR}/src/app/TrimModel.cpp
  ${CMAKE_SOURCE_DIR}/src/cli/CliSupport.cpp)

# A static library of those sources over velotune_media and Qt Core.
function(vt_add_fuzz_parsers ANAME)
  add_library(${ANAME} STATIC ${VT_FUZZ_PARSER_SOURCES})
  target_include_directories(${ANAME} PUBLIC ${VT_FUZZ_DIR})
  target_link_libraries(${ANAME} PUBLIC velotune_media Qt6::Core)
endfunction()

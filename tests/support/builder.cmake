# The application builder and its command zapp. Both the tests and the demo need them, and
# the demo is built without the tests, so either may include this file first.
include_guard(GLOBAL)

set(Z5_BUILDER_DIR ${CMAKE_CURRENT_LIST_DIR})

# Writes application files byte by byte from the layout; shares no code with the engine.
add_library(z5_appfile_builder STATIC ${Z5_BUILDER_DIR}/appfile_builder.cpp)
target_include_directories(z5_appfile_builder PUBLIC ${PROJECT_SOURCE_DIR})

# Reads a text description and compiles its calculations with the engine's compiler.
add_library(z5_app_description STATIC ${Z5_BUILDER_DIR}/app_description.cpp)
target_link_libraries(z5_app_description PUBLIC z5_appfile_builder z5_lang_proc)

add_executable(zapp ${Z5_BUILDER_DIR}/zapp.cpp)
target_link_libraries(zapp PRIVATE z5_app_description)

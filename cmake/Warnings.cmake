# Warning flags shared by every target of the project.
add_library(tavo_warnings INTERFACE)
target_compile_options(tavo_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
  -Wnon-virtual-dtor -Wold-style-cast -Wcast-align -Wformat=2
  -Wimplicit-fallthrough -Wmissing-declarations)
if(TAVO_WERROR)
  target_compile_options(tavo_warnings INTERFACE -Werror)
endif()

# The Windows build's own settings, included by CMakeLists.txt after the targets are made.

# GUI subsystem: a double click in Explorer gives the window alone, no console beside it
# (platform/sdl/process_windows.cpp attaches to a console the program was started from).
set_target_properties(music_recorder movie_recorder PROPERTIES WIN32_EXECUTABLE ON)
if(TARGET take_review)  # beside the recorders, where scripts/build-windows packs them from
  set_target_properties(take_review PROPERTIES WIN32_EXECUTABLE ON RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})
endif()

# SDL's pkg-config file renames main to SDL_main and brings SDL2main, whose WinMain calls it.
# main() stays ours (the core knows nothing of SDL); process_setup calls SDL_SetMainReady.
foreach(target PkgConfig::SDL PkgConfig::SDL_AUDIO)
  if(TARGET ${target})
    get_target_property(libs ${target} INTERFACE_LINK_LIBRARIES)
    list(FILTER libs EXCLUDE REGEX "SDL2main")
    set_target_properties(${target} PROPERTIES INTERFACE_LINK_LIBRARIES "${libs}")
    get_target_property(options ${target} INTERFACE_COMPILE_OPTIONS)
    if(options)
      list(FILTER options EXCLUDE REGEX "^-Dmain=SDL_main$")
      set_target_properties(${target} PROPERTIES INTERFACE_COMPILE_OPTIONS "${options}")
    endif()
  endif()
endforeach()

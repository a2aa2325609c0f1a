# Where Linux and Windows differ, platform/sdl has a Windows file beside the Linux one:
# name.cpp and name_windows.cpp. Keeps the one for the system being built for.
function(pick_system_sources list_var)
  set(kept)
  foreach(file ${${list_var}})
    get_filename_component(dir ${file} DIRECTORY)
    get_filename_component(stem ${file} NAME_WE)
    if(stem MATCHES "_windows$")
      if(WIN32)
        list(APPEND kept ${file})
      endif()
    elseif(WIN32 AND EXISTS ${dir}/${stem}_windows.cpp)
      # the Windows twin replaces it
    else()
      list(APPEND kept ${file})
    endif()
  endforeach()
  set(${list_var} ${kept} PARENT_SCOPE)
endfunction()

# The version record every executable of the program carries: an object library made from
# cmake/version_note.cpp.in with the project's four-part version. quorvel_stamp_version(target)
# links it into an executable.
foreach(part MAJOR MINOR PATCH TWEAK)
  set(value "${PROJECT_VERSION_${part}}")
  if(value STREQUAL "")
    set(value 0)
  endif()
  if(value GREATER 65535)
    message(FATAL_ERROR "Version part ${part} (${value}) does not fit in 16 bits")
  endif()
  set(QUORVEL_VERSION_${part} ${value})
endforeach()
math(EXPR QUORVEL_VERSION_MS "(${QUORVEL_VERSION_MAJOR} << 16) | ${QUORVEL_VERSION_MINOR}"
     OUTPUT_FORMAT HEXADECIMAL)
math(EXPR QUORVEL_VERSION_LS "(${QUORVEL_VERSION_PATCH} << 16) | ${QUORVEL_VERSION_TWEAK}"
     OUTPUT_FORMAT HEXADECIMAL)
set(QUORVEL_VERSION_TEXT
    "${QUORVEL_VERSION_MAJOR}.${QUORVEL_VERSION_MINOR}.${QUORVEL_VERSION_PATCH}.${QUORVEL_VERSION_TWEAK}")
configure_file(${CMAKE_CURRENT_LIST_DIR}/version_note.cpp.in
               ${CMAKE_BINARY_DIR}/generated/version_note.cpp @ONLY)
add_library(quorvel_version_note OBJECT ${CMAKE_BINARY_DIR}/generated/version_note.cpp)

function(quorvel_stamp_version target)
  target_link_libraries(${target} PRIVATE quorvel_version_note)
endfunction()

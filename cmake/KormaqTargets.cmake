# Warnings for our own targets only; third-party headers come in as system includes.
function(kormaq_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
                                           -Wno-missing-field-initializers)
endfunction()

# Reruns moc when a folder's source list changes: with Ninja, a header newly added to a
# target is otherwise not scanned until some already known header changes.
function(kormaq_autogen_follows_lists target)
  set(lists ${CMAKE_CURRENT_LIST_FILE})
  foreach(dir ${ARGN})
    list(APPEND lists ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
  endforeach()
  set_property(TARGET ${target} APPEND PROPERTY AUTOGEN_TARGET_DEPENDS ${lists})
endfunction()

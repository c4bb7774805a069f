# Warnings for our own targets only; third-party headers come in as system includes.
function(kormaq_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wshadow=local -Wnon-virtual-dtor
                                           -Wno-missing-field-initializers)
endfunction()

# Reruns moc after every configure: with Ninja, a header newly added to a target is otherwise
# not scanned until some already known header changes, and its class links without a vtable.
# Configuring is what adding a file to a folder's list triggers; moc itself stays incremental.
function(kormaq_autogen_after_configure target)
  file(REMOVE "${CMAKE_CURRENT_BINARY_DIR}/${target}_autogen/timestamp")
endfunction()

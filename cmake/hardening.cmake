# Debian's hardening flags, as a package is built with them: the flags dpkg-buildflags gives with
# every hardening feature on (DEB_BUILD_MAINT_OPTIONS=hardening=+all) that it does not give with
# them all off, so that its other flags (-O2, -g) leave the build type alone. Where there is no
# dpkg-buildflags (a first build before dpkg-dev is installed), the flags that it gives on
# Debian 12: fortified functions, the stack protector, and relocations read-only and bound now.
find_program(KRONLOG_DPKG_BUILDFLAGS dpkg-buildflags)

function(kronlog_hardening_flags variable kind)
  if(NOT KRONLOG_DPKG_BUILDFLAGS)
    set(${variable} ${ARGN} PARENT_SCOPE)
    return()
  endif()
  foreach(state on off)
    if(state STREQUAL on)
      set(features hardening=+all)
    else()
      set(features hardening=-all)
    endif()
    execute_process(
      COMMAND ${CMAKE_COMMAND} -E env DEB_BUILD_MAINT_OPTIONS=${features}
              ${KRONLOG_DPKG_BUILDFLAGS} --get ${kind}
      OUTPUT_VARIABLE flags_${state} OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE failed)
    if(failed)
      message(FATAL_ERROR "dpkg-buildflags --get ${kind} fails")
    endif()
    separate_arguments(flags_${state} UNIX_COMMAND "${flags_${state}}")
  endforeach()
  if(flags_off)
    list(REMOVE_ITEM flags_on ${flags_off})
  endif()
  set(${variable} ${flags_on} PARENT_SCOPE)
endfunction()

kronlog_hardening_flags(hardening_cppflags CPPFLAGS -D_FORTIFY_SOURCE=2)
kronlog_hardening_flags(hardening_cxxflags CXXFLAGS -fstack-protector-strong -Wformat
                        -Werror=format-security)
kronlog_hardening_flags(hardening_ldflags LDFLAGS -Wl,-z,relro -Wl,-z,now)
foreach(flag ${hardening_cppflags} ${hardening_cxxflags})
  # The fortified functions need the optimizer, which a debug build goes without; a compiler
  # that defines _FORTIFY_SOURCE itself is told this level instead.
  if(flag MATCHES "^-D_FORTIFY_SOURCE")
    add_compile_options("$<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE;${flag}>")
  else()
    add_compile_options(${flag})
  endif()
endforeach()
add_link_options(${hardening_ldflags})
message(STATUS "Hardening: ${hardening_cppflags} ${hardening_cxxflags} ${hardening_ldflags}")

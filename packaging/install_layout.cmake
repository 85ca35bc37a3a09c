# Run by the install (cmake --install, cpack), after the programs are in
# place. Needs VORLIX_EXAMPLES, VORLIX_PACKAGING, VORLIX_PROGRAM_DIR,
# VORLIX_SBINDIR, VORLIX_STATE_DIR and VORLIX_PROGRAMS, set by the install
# code before it.
#
# <etc>/vorlix/ gets the example settings and list files; an install into
# the live system (no DESTDIR) keeps every one that is already there, so a
# reinstall never overwrites the administrator's own. The program directory
# gets a symlink to each of them, <prefix>/sbin a symlink to each program
# of the program directory; the milter's unit goes to /lib/systemd/system
# for the prefix /usr, else to <prefix>/lib/systemd/system; and the state
# directory is created.
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(etc /etc)
  set(units /lib/systemd/system)
else()
  set(etc ${CMAKE_INSTALL_PREFIX}/etc)
  set(units ${CMAKE_INSTALL_PREFIX}/lib/systemd/system)
endif()
set(destdir "$ENV{DESTDIR}")
set(program_dir ${CMAKE_INSTALL_PREFIX}/${VORLIX_PROGRAM_DIR})

set(settings_files vorlix.ini adress from_name subject body relation)
foreach(name ${settings_files})
  if(EXISTS ${VORLIX_EXAMPLES}/${name})
    set(source ${VORLIX_EXAMPLES}/${name})
  else()
    set(source ${VORLIX_PACKAGING}/${name})
  endif()
  if(destdir STREQUAL "" AND EXISTS ${etc}/vorlix/${name})
    message(STATUS "Keeping: ${etc}/vorlix/${name}")
  else()
    file(INSTALL DESTINATION ${etc}/vorlix TYPE FILE FILES ${source})
  endif()
endforeach()
file(INSTALL DESTINATION ${etc}/logrotate.d TYPE FILE RENAME vorlix
     FILES ${VORLIX_PACKAGING}/vorlix.logrotate)
# The unit names the installed milter and the state directory.
list(FIND VORLIX_PROGRAMS vorlix-milter milter)
if(milter GREATER -1)
  file(READ ${VORLIX_PACKAGING}/vorlix-milter.service unit)
  string(REPLACE "/usr/sbin/" "${CMAKE_INSTALL_PREFIX}/${VORLIX_SBINDIR}/" unit "${unit}")
  string(REPLACE "/var/lib/vorlix" "${VORLIX_STATE_DIR}" unit "${unit}")
  message(STATUS "Installing: ${destdir}${units}/vorlix-milter.service")
  file(WRITE ${destdir}${units}/vorlix-milter.service "${unit}")
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${units}/vorlix-milter.service)
endif()

function(vorlix_symlink target link)
  message(STATUS "Installing: ${destdir}${link} -> ${target}")
  file(REMOVE ${destdir}${link})
  file(CREATE_LINK ${target} ${destdir}${link} SYMBOLIC)
  list(APPEND CMAKE_INSTALL_MANIFEST_FILES ${link})
  set(CMAKE_INSTALL_MANIFEST_FILES ${CMAKE_INSTALL_MANIFEST_FILES} PARENT_SCOPE)
endfunction()

foreach(name ${settings_files})
  vorlix_symlink(${etc}/vorlix/${name} ${program_dir}/${name})
endforeach()
file(MAKE_DIRECTORY ${destdir}${CMAKE_INSTALL_PREFIX}/${VORLIX_SBINDIR})
foreach(name ${VORLIX_PROGRAMS})
  file(RELATIVE_PATH target ${CMAKE_INSTALL_PREFIX}/${VORLIX_SBINDIR} ${program_dir}/${name})
  vorlix_symlink(${target} ${CMAKE_INSTALL_PREFIX}/${VORLIX_SBINDIR}/${name})
endforeach()

message(STATUS "Installing: ${destdir}${VORLIX_STATE_DIR}/")
file(MAKE_DIRECTORY ${destdir}${VORLIX_STATE_DIR})

# AREAROLL.COM: the core sources and the DOS backend, built by the same g++
# with -m16 for a 386 in real mode, as one image for each part of the program
# (driver/run.h) in one MZ file. Each image is linked on its own
# (platform/dos/dos.ld), with its code in a segment of its own and its data in
# another, and takes of the shared code what it calls; tools/dos_image.py puts
# them behind one header and writes their room to room.txt.
#
# The DOS objects are compiled by custom commands rather than a CMake target,
# so that no flag of the host build (build type, sanitizers) reaches them.

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "The DOS program needs g++ (for -m16), not ${CMAKE_CXX_COMPILER_ID}")
endif()

set(AREAROLL_DOS_DIR ${CMAKE_BINARY_DIR}/dos)
set(AREAROLL_DOS_COM ${AREAROLL_DOS_DIR}/AREAROLL.COM)

set(dos_target_flags -m16 -march=i386 -ffreestanding -nostdlib -fno-pic)
set(dos_cxx_flags
  -std=c++20 ${dos_target_flags} -Oz ${AREAROLL_CORE_FLAGS}
  # Arguments in registers, and no stack alignment past 4 bytes: pushing and
  # aligning 32-bit words in 16-bit code costs room. The few arguments that
  # go on the stack the callee pops (-mrtd), once rather than at every call;
  # nothing calls a function of the program through another convention (the
  # start-up's calls pass theirs in registers). Small functions stay out of
  # line, and identical ones are not folded into one another: each costs
  # more room than it saves here (measured: about 700, 300 and 250 bytes of
  # each image).
  -mregparm=3 -mpreferred-stack-boundary=2 -mrtd -fno-inline-small-functions -fno-ipa-icf
  # DOS names are short, and a run holds few files open at once: the names
  # kept for error reports need less room.
  -DAREAROLL_REPORTED_NAME_BYTES=63 -DAREAROLL_NAMED_HANDLES=8
  # DOS has no owners and no links: no rule for them. Nothing tells it that
  # no node opened a file: no watch of the old USERMSGS's openings.
  -DAREAROLL_LINK_RULE=0 -DAREAROLL_OPENINGS_WATCH=0
  # A failure keeps its file's name in as little, and DOS has no host
  # detail line to keep.
  -DAREAROLL_FAILURE_NAME_BYTES=63 -DAREAROLL_FAILURE_DETAIL_BYTES=0
  -fno-stack-protector -fno-threadsafe-statics
  -fno-asynchronous-unwind-tables -fno-unwind-tables
  # memset and memcpy of our own must not turn into calls of themselves.
  -fno-tree-loop-distribute-patterns
  -ffunction-sections -fdata-sections
  # Each layer sees its own folder and those below it (CMakeLists.txt).
  -I${AREAROLL_INCLUDE_ROOT}/platform -I${AREAROLL_INCLUDE_ROOT}/doslib
  -I${AREAROLL_INCLUDE_ROOT}/bbsdata -I${AREAROLL_INCLUDE_ROOT}/driver -I${AREAROLL_GENERATED_DIR}
  # The call graph with its frames, for the stack report.
  -fcallgraph-info=su
  # Optimised across the objects, as one partition: each image's code must
  # fit its 64 KB segment, and the stack report reads the one call graph of
  # the link.
  -flto=auto -flto-partition=one)

set(dos_sources
  ${AREAROLL_PLATFORM_SOURCES} ${AREAROLL_PLATFORM_DOS_SOURCES}
  ${AREAROLL_DOSLIB_SOURCES} ${AREAROLL_BBSDATA_SOURCES} ${AREAROLL_BBSDATA_DOS_SOURCES}
  ${AREAROLL_DRIVER_SOURCES} ${AREAROLL_DRIVER_DOS_SOURCES})
set(dos_entries)
foreach(part IN LISTS AREAROLL_DOS_PARTS)
  list(APPEND dos_entries driver/main-dos-${part}.cpp)
endforeach()

file(MAKE_DIRECTORY ${AREAROLL_DOS_DIR}/obj)

set(dos_objects)
foreach(source IN LISTS dos_sources dos_entries)
  string(MAKE_C_IDENTIFIER ${source} name)
  set(object ${AREAROLL_DOS_DIR}/obj/${name}.o)
  if(source MATCHES "\\.S$")
    set(flags ${dos_target_flags})
  else()
    set(flags ${dos_cxx_flags})
  endif()
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_CXX_COMPILER} ${flags} -MD -MF ${object}.d
            -c ${PROJECT_SOURCE_DIR}/${source} -o ${object}
    DEPENDS ${PROJECT_SOURCE_DIR}/${source}
    DEPFILE ${object}.d
    COMMENT "Compiling ${source} for DOS"
    COMMAND_EXPAND_LISTS VERBATIM)
  if(source IN_LIST dos_entries)
    string(REGEX REPLACE "^driver/main-dos-(.*)\\.cpp$" "\\1" part ${source})
    set(dos_${part}_entry ${object})
  else()
    list(APPEND dos_objects ${object})
  endif()
endforeach()

# The images in the order of the parts, which is the order of the file
# (driver/main-dos.h): DOS enters the last, which hands a tail of another part
# over to that part's image.
set(dos_script ${PROJECT_SOURCE_DIR}/platform/dos/dos.ld)
set(dos_image_dirs)
set(dos_image_bins)
foreach(image IN LISTS AREAROLL_DOS_PARTS)
  set(dir ${AREAROLL_DOS_DIR}/${image})
  file(MAKE_DIRECTORY ${dir})
  set(elf ${dir}/${image}.elf)
  add_custom_command(
    OUTPUT ${elf} ${dir}/${image}.map
    # Link-time optimisation compiles the code here, with the objects' flags.
    COMMAND ${CMAKE_CXX_COMPILER} ${dos_cxx_flags} -static -no-pie
            -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments
            # Code and data have segments of their own: their offsets overlap.
            -Wl,--no-check-sections
            -Wl,-T,${dos_script} -Wl,-Map,${dir}/${image}.map
            -o ${elf} ${dos_objects} ${dos_${image}_entry}
    DEPENDS ${dos_objects} ${dos_${image}_entry} ${dos_script}
    COMMENT "Linking the ${image} image of AREAROLL.COM"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_command(
    OUTPUT ${dir}/${image}.bin
    COMMAND ${CMAKE_OBJCOPY} -O binary ${elf} ${dir}/${image}.bin
    DEPENDS ${elf}
    VERBATIM)
  list(APPEND dos_image_dirs ${dir})
  list(APPEND dos_image_bins ${dir}/${image}.bin ${dir}/${image}.map)
endforeach()

# The file, and its room: each segment's use and limit, and the memory held.
# The largest stack use of each image comes from its link's call graph:
# DosMain's chain plus the 8 bytes that the start-up pushes. Nothing is
# called through a pointer: a failure comes back up as a value.
find_package(Python3 REQUIRED COMPONENTS Interpreter)
set(AREAROLL_DOS_ROOM ${AREAROLL_DOS_DIR}/room.txt)
add_custom_command(
  OUTPUT ${AREAROLL_DOS_COM} ${AREAROLL_DOS_ROOM}
  COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/dos_image.py
          ${AREAROLL_DOS_COM} ${AREAROLL_DOS_ROOM} 8 ${dos_image_dirs}
  DEPENDS ${dos_image_bins} ${PROJECT_SOURCE_DIR}/tools/dos_image.py ${PROJECT_SOURCE_DIR}/tools/dos_stack.py
  COMMENT "Making AREAROLL.COM"
  VERBATIM)
add_custom_target(arearoll_dos ALL DEPENDS ${AREAROLL_DOS_COM})

# The .COM in DOSBox against the host build, on the same drives. Skipped
# (exit 77) where dosbox is not installed.
if(AREAROLL_TESTS)
  # NODE.COM, a resident node that writes marks while a run replaces
  # USERMSGS (tests/platform/dos/node-dos.S).
  set(dos_node ${AREAROLL_DOS_DIR}/NODE.COM)
  add_custom_command(
    OUTPUT ${dos_node}
    COMMAND ${CMAKE_CXX_COMPILER} ${dos_target_flags} -c ${PROJECT_SOURCE_DIR}/tests/platform/dos/node-dos.S
            -o ${AREAROLL_DOS_DIR}/obj/node-dos.o
    COMMAND ${CMAKE_CXX_COMPILER} ${dos_target_flags} -static -no-pie -Wl,-Ttext=0x100 -Wl,--oformat=binary
            -Wl,--build-id=none -Wl,-e,_start -o ${dos_node} ${AREAROLL_DOS_DIR}/obj/node-dos.o
    DEPENDS ${PROJECT_SOURCE_DIR}/tests/platform/dos/node-dos.S
    COMMENT "Making NODE.COM for the DOSBox cases"
    COMMAND_EXPAND_LISTS VERBATIM)
  add_custom_target(arearoll_dos_node ALL DEPENDS ${dos_node})
  add_test(NAME dos.dosbox_matches_host
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/platform/dos/dosbox_compare.py
            --com ${AREAROLL_DOS_COM} --host $<TARGET_FILE:arearoll> --node ${dos_node})
  set_tests_properties(dos.dosbox_matches_host PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()

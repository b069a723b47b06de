# AREAROLL.COM: the core sources and the DOS backend, built by the same g++
# with -m16 for a 386 in real mode: code in the PSP's segment as in a .COM,
# data in a segment of its own, behind an MZ header (platform/dos/dos.ld).
#
# The DOS objects are compiled by custom commands rather than a CMake target,
# so that no flag of the host build (build type, sanitizers) reaches them.
# Run as a script (cmake -P) it reports the size of a built .COM.

if(CMAKE_SCRIPT_MODE_FILE)
  file(SIZE "${DOS_COM}" com_bytes)
  foreach(symbol __text_end __bss_end)
    file(STRINGS "${DOS_MAP}" line REGEX "^ +0x[0-9a-f]+ +${symbol} = ")
    string(REGEX REPLACE "^ +0x0*([0-9a-f]+) .*" "\\1" ${symbol} "${line}")
  endforeach()
  math(EXPR code "0x${__text_end} - 0x100")
  math(EXPR data "0x${__bss_end} - 0x10")
  math(EXPR stack "0xFFF0 - 0x${__bss_end}")
  message(STATUS "AREAROLL.COM: ${com_bytes} bytes; ${code} bytes of code in its code segment, "
                 "${data} bytes of data with .bss and ${stack} bytes of stack left in its data segment")
  return()
endif()

if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  message(FATAL_ERROR "The DOS program needs g++ (for -m16), not ${CMAKE_CXX_COMPILER_ID}")
endif()

set(AREAROLL_DOS_DIR ${CMAKE_BINARY_DIR}/dos)
set(AREAROLL_DOS_COM ${AREAROLL_DOS_DIR}/AREAROLL.COM)

set(dos_target_flags -m16 -march=i386 -ffreestanding -nostdlib -fno-pic)
set(dos_cxx_flags
  -std=c++20 ${dos_target_flags} -Oz ${AREAROLL_CORE_FLAGS}
  # Arguments in registers, and no stack alignment past 4 bytes: pushing and
  # aligning 32-bit words in 16-bit code costs room.
  -mregparm=3 -mpreferred-stack-boundary=2
  # DOS names are short, and a run holds few files open at once: the names
  # kept for error reports need less room.
  -DAREAROLL_REPORTED_NAME_BYTES=63 -DAREAROLL_NAMED_HANDLES=8 -DAREAROLL_DUPLICATES=0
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
  # Optimised across the objects, as one partition: the code must fit one
  # 64 KB segment, and the stack report reads the one call graph of the link.
  -flto=auto -flto-partition=one)

set(dos_sources
  ${AREAROLL_PLATFORM_SOURCES} ${AREAROLL_PLATFORM_DOS_SOURCES}
  ${AREAROLL_DOSLIB_SOURCES} ${AREAROLL_BBSDATA_SOURCES} ${AREAROLL_BBSDATA_DOS_SOURCES}
  ${AREAROLL_DRIVER_SOURCES} ${AREAROLL_DRIVER_DOS_SOURCES})

file(MAKE_DIRECTORY ${AREAROLL_DOS_DIR}/obj)

set(dos_objects)
foreach(source IN LISTS dos_sources)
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
  list(APPEND dos_objects ${object})
endforeach()

set(dos_elf ${AREAROLL_DOS_DIR}/AREAROLL.elf)
set(dos_map ${AREAROLL_DOS_DIR}/AREAROLL.map)
set(dos_script ${PROJECT_SOURCE_DIR}/platform/dos/dos.ld)
add_custom_command(
  OUTPUT ${dos_elf} ${dos_map}
  # Link-time optimisation compiles the code here, with the objects' flags.
  COMMAND ${CMAKE_CXX_COMPILER} ${dos_cxx_flags} -static -no-pie
          -Wl,--gc-sections -Wl,--build-id=none -Wl,--no-warn-rwx-segments
          # Code and data have segments of their own: their offsets overlap.
          -Wl,--no-check-sections
          -Wl,-T,${dos_script} -Wl,-Map,${dos_map}
          -o ${dos_elf} ${dos_objects}
  DEPENDS ${dos_objects} ${dos_script}
  COMMENT "Linking AREAROLL.elf"
  COMMAND_EXPAND_LISTS VERBATIM)
# The largest stack use, from the call graphs: DosMain's chain plus the 8
# bytes of arguments that the start-up pushes. Nothing is called through a
# pointer: a failure comes back up as a value.
find_package(Python3 QUIET COMPONENTS Interpreter)
set(dos_stack_report)
if(Python3_FOUND)
  set(dos_stack_report
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tools/dos_stack.py ${AREAROLL_DOS_DIR}
            DosMain 8)
endif()
add_custom_command(
  OUTPUT ${AREAROLL_DOS_COM}
  COMMAND ${CMAKE_OBJCOPY} -O binary ${dos_elf} ${AREAROLL_DOS_COM}
  COMMAND ${CMAKE_COMMAND} -DDOS_COM=${AREAROLL_DOS_COM} -DDOS_MAP=${dos_map}
          -P ${CMAKE_CURRENT_LIST_FILE}
  ${dos_stack_report}
  DEPENDS ${dos_elf} ${dos_map} ${PROJECT_SOURCE_DIR}/tools/dos_stack.py
  COMMENT "Making AREAROLL.COM"
  VERBATIM)
add_custom_target(arearoll_dos ALL DEPENDS ${AREAROLL_DOS_COM})

# The .COM in DOSBox against the host build, on the same drives. Skipped
# (exit 77) where dosbox is not installed.
if(AREAROLL_TESTS)
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  add_test(NAME dos.dosbox_matches_host
    COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/platform/dos/dosbox_compare.py
            --com ${AREAROLL_DOS_COM} --host $<TARGET_FILE:arearoll>)
  set_tests_properties(dos.dosbox_matches_host PROPERTIES SKIP_RETURN_CODE 77 TIMEOUT 900)
endif()

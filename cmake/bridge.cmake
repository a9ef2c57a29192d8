# The USB bridge board: its firmware, built by scripts/firmware.sh with
# avr-gcc into build/firmware/ when avr-gcc is there, and the board in
# simavr: the library vexul_bridge_sim (the tests run the firmware through
# it) and the program vexul-bridge-sim.
find_program(VEXUL_AVR_GCC avr-gcc)
set(VEXUL_FIRMWARE_DIR ${CMAKE_BINARY_DIR}/firmware)
if(VEXUL_AVR_GCC)
  file(GLOB VEXUL_FIRMWARE_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/firmware/*.c ${CMAKE_SOURCE_DIR}/firmware/*.h)
  set(VEXUL_FIRMWARE_FILES ${VEXUL_FIRMWARE_DIR}/vexul-bridge.elf ${VEXUL_FIRMWARE_DIR}/vexul-bridge.hex
    ${VEXUL_FIRMWARE_DIR}/vexul-bridge-other-version.elf)
  add_custom_command(OUTPUT ${VEXUL_FIRMWARE_FILES}
    COMMAND ${CMAKE_SOURCE_DIR}/scripts/firmware.sh ${VEXUL_FIRMWARE_DIR}
    DEPENDS ${VEXUL_FIRMWARE_SOURCES} ${CMAKE_SOURCE_DIR}/scripts/firmware.sh VERBATIM)
  add_custom_target(vexul_firmware ALL DEPENDS ${VEXUL_FIRMWARE_FILES})
else()
  message(STATUS "avr-gcc not found: the bridge board's firmware is not built, and its tests skip")
endif()

find_package(PkgConfig REQUIRED)
pkg_check_modules(SIMAVR REQUIRED IMPORTED_TARGET simavr)
file(GLOB VEXUL_BRIDGE_SIM_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/bridge_sim/*.cpp)
list(REMOVE_ITEM VEXUL_BRIDGE_SIM_SOURCES ${CMAKE_SOURCE_DIR}/src/bridge_sim/main.cpp)
add_library(vexul_bridge_sim STATIC ${VEXUL_BRIDGE_SIM_SOURCES})
target_link_libraries(vexul_bridge_sim PUBLIC vexul_core PRIVATE PkgConfig::SIMAVR)
list(APPEND VEXUL_PROGRAM_LIBS vexul_bridge_sim)
if(EXISTS ${CMAKE_SOURCE_DIR}/src/bridge_sim/main.cpp)
  add_executable(vexul-bridge-sim ${CMAKE_SOURCE_DIR}/src/bridge_sim/main.cpp)
  target_link_libraries(vexul-bridge-sim PRIVATE vexul_core vexul_bridge_sim)
  list(APPEND VEXUL_PROGRAMS vexul-bridge-sim)
endif()

# The driver: one source tree built once per deliverable folder of this architecture.
# For each deliverable NAME this defines
#   NAME                 the shared object (NAME.so) that a host loads
#   qxe_drv_NAME         a static library of the same objects, for unit tests
# and appends NAME to QXE_DELIVERABLES.

file(GLOB_RECURSE QXE_DRIVER_SOURCES CONFIGURE_DEPENDS
     ${CMAKE_SOURCE_DIR}/src/hw/*.cpp
     ${CMAKE_SOURCE_DIR}/src/phy_mac/*.cpp
     ${CMAKE_SOURCE_DIR}/src/miniport/*.cpp
     ${CMAKE_SOURCE_DIR}/src/requests/*.cpp
     ${CMAKE_SOURCE_DIR}/src/power/*.cpp
     ${CMAKE_SOURCE_DIR}/src/firmware/*.cpp
     ${CMAKE_SOURCE_DIR}/src/phy_patch/*.cpp)

# Kernel-style code: no exceptions, RTTI, stack cookies or unwind tables, nothing exported
# but DriverEntry, and no C or C++ runtime linked in (the host supplies memcpy/memset/memcmp).
set(QXE_DRIVER_COMPILE_OPTIONS
    -fno-exceptions -fno-rtti -fno-stack-protector -fno-threadsafe-statics
    -fno-asynchronous-unwind-tables -fvisibility=hidden -fvisibility-inlines-hidden
    -Wall -Wextra -Wno-unused-parameter)

set(QXE_DELIVERABLES "")
file(GLOB QXE_DELIVERABLE_DIRS ${CMAKE_SOURCE_DIR}/src/sys*)
list(SORT QXE_DELIVERABLE_DIRS)
foreach(dir ${QXE_DELIVERABLE_DIRS})
  include(${dir}/deliverable.cmake)
  if(NOT QXE_DELIVERABLE_ARCH STREQUAL QXE_ARCH)
    continue()
  endif()
  set(name ${QXE_DELIVERABLE})
  if(QXE_ONLY_DELIVERABLES AND NOT name IN_LIST QXE_ONLY_DELIVERABLES)
    continue()
  endif()

  # Version data and the one-entry message table, generated from the folder's build data.
  file(STRINGS ${dir}/messages.mc msg_lines)
  list(GET msg_lines 0 msg_id_line)
  list(GET msg_lines 1 QXE_MESSAGE_TEXT)
  string(REPLACE "MessageId=" "" QXE_MESSAGE_ID ${msg_id_line})
  configure_file(${CMAKE_SOURCE_DIR}/cmake/deliverable_info.cpp.in
                 ${CMAKE_BINARY_DIR}/generated/${name}/deliverable_info.cpp @ONLY)

  add_library(qxe_obj_${name} OBJECT ${QXE_DRIVER_SOURCES}
              ${CMAKE_BINARY_DIR}/generated/${name}/deliverable_info.cpp)
  target_include_directories(qxe_obj_${name} PUBLIC
      ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/platform/include)
  target_compile_definitions(qxe_obj_${name} PUBLIC
      QXE_NDIS_VERSION=${QXE_NDIS_VERSION} QXE_X86=${QXE_X86}
      QXE_DRIVER_VERSION_MAJOR=${QXE_DRIVER_VERSION_MAJOR}
      QXE_DRIVER_VERSION_MINOR=${QXE_DRIVER_VERSION_MINOR})
  target_compile_options(qxe_obj_${name} PRIVATE ${QXE_DRIVER_COMPILE_OPTIONS})

  add_library(${name} SHARED $<TARGET_OBJECTS:qxe_obj_${name}>)
  set_target_properties(${name} PROPERTIES PREFIX "" OUTPUT_NAME ${name}
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/deliverables LINKER_LANGUAGE CXX)
  target_link_options(${name} PRIVATE -nostdlib -nodefaultlibs
      -Wl,--version-script=${CMAKE_SOURCE_DIR}/cmake/driver.map -Wl,--exclude-libs,ALL)
  target_link_libraries(${name} PRIVATE gcc)

  add_library(qxe_drv_${name} STATIC $<TARGET_OBJECTS:qxe_obj_${name}>)
  target_include_directories(qxe_drv_${name} PUBLIC
      ${CMAKE_SOURCE_DIR}/include ${CMAKE_SOURCE_DIR}/src ${CMAKE_SOURCE_DIR}/platform/include)
  target_compile_definitions(qxe_drv_${name} PUBLIC
      QXE_NDIS_VERSION=${QXE_NDIS_VERSION} QXE_X86=${QXE_X86}
      QXE_DRIVER_VERSION_MAJOR=${QXE_DRIVER_VERSION_MAJOR}
      QXE_DRIVER_VERSION_MINOR=${QXE_DRIVER_VERSION_MINOR}
      QXE_DELIVERABLE_NAME="${name}")

  list(APPEND QXE_DELIVERABLES ${name})
endforeach()

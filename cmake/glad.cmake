# The OpenGL 3.3 core loader, generated at build time by Debian's glad from the
# OpenGL registry files it ships (--reproducible: nothing is downloaded).
find_program(GLAD_PROGRAM glad REQUIRED)
set(GLAD_OUT ${CMAKE_BINARY_DIR}/glad)
add_custom_command(
  OUTPUT ${GLAD_OUT}/src/gl.c ${GLAD_OUT}/include/glad/gl.h
  COMMAND ${GLAD_PROGRAM} --api gl:core=3.3 --reproducible --quiet --out-path ${GLAD_OUT} c
  COMMENT "Generating the OpenGL loader"
  VERBATIM)
add_library(braidwell_glad STATIC ${GLAD_OUT}/src/gl.c)
target_include_directories(braidwell_glad SYSTEM PUBLIC ${GLAD_OUT}/include)
target_link_libraries(braidwell_glad PUBLIC ${CMAKE_DL_LIBS})
set_target_properties(braidwell_glad PROPERTIES POSITION_INDEPENDENT_CODE ON)

# The UI fonts, embedded into the program as constant data at build time:
# Inter (Debian's fonts-inter) for text, and the Material Design Icons webfont kept in
# the tree (third_party/materialdesignicons, 7.4.47) for the icons. Debian's package of
# the icon font is too old to hold every icon the program draws, so it is not used; the
# icon font is a plain variable, so a build folder configured before keeps no other.
set(BRAIDWELL_UI_FONT /usr/share/fonts/opentype/inter/Inter-Regular.otf
    CACHE FILEPATH "OpenType font embedded as the UI font")
set(BRAIDWELL_ICON_FONT ${CMAKE_SOURCE_DIR}/third_party/materialdesignicons/materialdesignicons-webfont.ttf)
foreach(font_file ${BRAIDWELL_UI_FONT} ${BRAIDWELL_ICON_FONT})
  if(NOT EXISTS ${font_file})
    message(FATAL_ERROR "Font ${font_file} is missing: run scripts/install-deps.sh")
  endif()
endforeach()

function(braidwell_embed_file input symbol out_var)
  set(output ${CMAKE_BINARY_DIR}/embedded/${symbol}.cpp)
  add_custom_command(
    OUTPUT ${output}
    COMMAND ${CMAKE_COMMAND} -DINPUT=${input} -DOUTPUT=${output} -DSYMBOL=${symbol}
            -P ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
    DEPENDS ${input} ${CMAKE_SOURCE_DIR}/cmake/embed_file.cmake
    COMMENT "Embedding ${input}"
    VERBATIM)
  set(${out_var} ${output} PARENT_SCOPE)
endfunction()

braidwell_embed_file(${BRAIDWELL_UI_FONT} braidwell_ui_font UI_FONT_SOURCE)
braidwell_embed_file(${BRAIDWELL_ICON_FONT} braidwell_icon_font ICON_FONT_SOURCE)
# The window's icon: the shipped icon (desktop/braidwell.svg) as pixels, rendered by
# scripts/render_icon.py into desktop/braidwell.png; decoded at start-up.
braidwell_embed_file(${CMAKE_SOURCE_DIR}/desktop/braidwell.png braidwell_window_icon WINDOW_ICON_SOURCE)
add_library(braidwell_fonts STATIC ${UI_FONT_SOURCE} ${ICON_FONT_SOURCE} ${WINDOW_ICON_SOURCE})

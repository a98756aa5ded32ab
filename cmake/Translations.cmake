find_program(KM_LRELEASE NAMES lrelease PATHS /usr/lib/qt6/bin /usr/lib/qt6/libexec NO_DEFAULT_PATH)
find_program(KM_LRELEASE NAMES lrelease-qt6 lrelease REQUIRED)

# Compiles each .ts file to <output_dir>/<name>.qm; the .qm files become a target's dependency.
function(km_compile_translations target output_dir)
  set(outputs)
  foreach(ts IN LISTS ARGN)
    get_filename_component(name ${ts} NAME_WE)
    set(qm ${output_dir}/${name}.qm)
    add_custom_command(OUTPUT ${qm}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${output_dir}
      COMMAND ${KM_LRELEASE} -silent ${ts} -qm ${qm}
      DEPENDS ${ts} VERBATIM)
    list(APPEND outputs ${qm})
  endforeach()
  add_custom_target(${target} DEPENDS ${outputs})
endfunction()

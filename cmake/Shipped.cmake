# The binaries users run ship stripped. Each is linked optimised with its debug
# information, which then moves into NAME.debug beside it; the stripped image keeps a
# debug link to that file (its name and checksum), so that debuggers and crash
# analysis find the symbols while the program itself maps none of them.
function(tavrix_ship_stripped)
    foreach(target ${ARGN})
        add_custom_command(TARGET ${target} POST_BUILD
            COMMAND ${CMAKE_OBJCOPY} --only-keep-debug $<TARGET_FILE_NAME:${target}>
                    $<TARGET_FILE_NAME:${target}>.debug
            COMMAND ${CMAKE_OBJCOPY} --strip-all
                    --add-gnu-debuglink=$<TARGET_FILE_NAME:${target}>.debug
                    $<TARGET_FILE_NAME:${target}>
            WORKING_DIRECTORY $<TARGET_FILE_DIR:${target}>
            COMMENT "Stripping $<TARGET_FILE_NAME:${target}> (debug information in .debug)"
            VERBATIM)
    endforeach()
endfunction()

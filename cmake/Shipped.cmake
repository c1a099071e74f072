# The binaries users run ship stripped. Each is linked optimised with its debug
# information, which then moves into NAME.debug beside it; the stripped image keeps a
# debug link to that file (its name and checksum), so that debuggers and crash
# analysis find the symbols while the program itself maps none of them.
# Their sections also start on page boundaries in the file, so that the loader can map
# them from the file, only the pages used becoming resident, where a file alignment of
# 512 bytes makes Wine read the whole image into memory of its own.
function(tavrix_ship_stripped)
    foreach(target ${ARGN})
        target_link_options(${target} PRIVATE -Wl,--file-alignment,4096)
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

# cmake -DLRELEASE=lrelease -DTS=FILE.ts -DQM=FILE.qm -P ReleaseTranslations.cmake
# Compiles the catalogue and fails when any message lacks its finished translation, so that the
# English window never shows a Russian text: one marked unfinished (new, or changed in the
# source since it was translated), one left empty, or one lrelease did not take.
file(READ "${TS}" ts)
string(REGEX MATCHALL "<message[ >]" messages "${ts}")
list(LENGTH messages count)
string(REGEX MATCHALL "type=\"(unfinished|vanished|obsolete)\"" unfinished "${ts}")
list(LENGTH unfinished unfinishedCount)
string(REGEX MATCHALL "<translation[^>]*>[ \t\r\n]*</translation>|<translation[^>]*/>" empty "${ts}")
list(LENGTH empty emptyCount)
string(CONCAT howTo "Translate them (linguist, or by hand in the file) and drop "
       "type=\"unfinished\"; the target kestrava_update_translations brings the file up to "
       "date with the sources.")
if(count EQUAL 0)
    message(FATAL_ERROR "${TS}: no message at all")
endif()
if(unfinishedCount GREATER 0 OR emptyCount GREATER 0)
    message(FATAL_ERROR "${TS}: ${unfinishedCount} unfinished or obsolete and ${emptyCount} empty "
                        "translation(s) among ${count} messages. ${howTo}")
endif()

file(REMOVE "${QM}")
execute_process(
    COMMAND "${LRELEASE}" -nounfinished "${TS}" -qm "${QM}"
    OUTPUT_VARIABLE out
    ERROR_VARIABLE out
    RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR NOT out MATCHES "Generated ([0-9]+) translation")
    file(REMOVE "${QM}")
    message(FATAL_ERROR "lrelease failed on ${TS}:\n${out}")
endif()
if(NOT CMAKE_MATCH_1 EQUAL count)
    file(REMOVE "${QM}")
    message(FATAL_ERROR "${TS}: lrelease took ${CMAKE_MATCH_1} of ${count} messages. ${howTo}\n${out}")
endif()

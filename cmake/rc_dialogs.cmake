# Generates the Linux build's table of dialog templates from the resource script, so the template
# exists once. Run as: cmake -DRC=<script.rc> -DOUTPUT=<table.cpp> -P rc_dialogs.cmake
# It reads the DIALOGEX blocks: caption, font, styles and the control lines the script uses.
file(STRINGS "${RC}" lines ENCODING UTF-8)

set(num "(-?[0-9]+)")
set(sym "([A-Za-z_0-9]+)")
set(body "")
set(tables "")
set(in_dialog FALSE)
foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line MATCHES "^${sym} +DIALOGEX +${num} *, *${num} *, *${num} *, *${num}")
        set(in_dialog TRUE)
        set(dlg_id "${CMAKE_MATCH_1}")
        set(dlg_geometry "${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, ${CMAKE_MATCH_4}, ${CMAKE_MATCH_5}")
        set(dlg_style "")
        set(dlg_exstyle "")
        set(dlg_caption "")
        set(dlg_font "0, \"\"")
        set(items "")
        set(count 0)
    elseif(NOT in_dialog)
        continue()
    elseif(line MATCHES "^STYLE +(.*)$")
        set(dlg_style "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^EXSTYLE +(.*)$")
        set(dlg_exstyle "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^CAPTION +\"([^\"]*)\"")
        set(dlg_caption "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^FONT +${num} *, *\"([^\"]*)\"")
        set(dlg_font "${CMAKE_MATCH_1}, \"${CMAKE_MATCH_2}\"")
    elseif(line MATCHES "^(DEFPUSHBUTTON|PUSHBUTTON|LTEXT|RTEXT|CTEXT) +\"([^\"]*)\" *, *${sym} *, *${num} *, *${num} *, *${num} *, *${num}(, *(.*))?$")
        string(APPEND items "    {\"${CMAKE_MATCH_1}\", u8\"${CMAKE_MATCH_2}\", ${CMAKE_MATCH_3}, \"\", \"${CMAKE_MATCH_9}\", ${CMAKE_MATCH_4}, ${CMAKE_MATCH_5}, ${CMAKE_MATCH_6}, ${CMAKE_MATCH_7}},\n")
        math(EXPR count "${count} + 1")
    elseif(line MATCHES "^EDITTEXT +${sym} *, *${num} *, *${num} *, *${num} *, *${num}(, *(.*))?$")
        string(APPEND items "    {\"EDITTEXT\", u8\"\", ${CMAKE_MATCH_1}, \"\", \"${CMAKE_MATCH_7}\", ${CMAKE_MATCH_2}, ${CMAKE_MATCH_3}, ${CMAKE_MATCH_4}, ${CMAKE_MATCH_5}},\n")
        math(EXPR count "${count} + 1")
    elseif(line MATCHES "^CONTROL +\"([^\"]*)\" *, *${sym} *, *\"([^\"]*)\" *, *([^,]*) *, *${num} *, *${num} *, *${num} *, *${num}")
        string(APPEND items "    {\"CONTROL\", u8\"${CMAKE_MATCH_1}\", ${CMAKE_MATCH_2}, \"${CMAKE_MATCH_3}\", \"${CMAKE_MATCH_4}\", ${CMAKE_MATCH_5}, ${CMAKE_MATCH_6}, ${CMAKE_MATCH_7}, ${CMAKE_MATCH_8}},\n")
        math(EXPR count "${count} + 1")
    elseif(line STREQUAL "END")
        set(in_dialog FALSE)
        string(APPEND body "const DialogItemTemplate kItems_${dlg_id}[] = {\n${items}};\n\n")
        string(APPEND tables "    {${dlg_id}, ${dlg_geometry}, \"${dlg_style}\", \"${dlg_exstyle}\", u8\"${dlg_caption}\", ${dlg_font}, kItems_${dlg_id}, ${count}},\n")
    elseif(NOT line STREQUAL "BEGIN" AND NOT line STREQUAL "")
        message(FATAL_ERROR "rc_dialogs: a dialog line this generator does not know: ${line}")
    endif()
endforeach()

set(content "// Generated from the resource script by cmake/rc_dialogs.cmake; edit the script instead.
#include \"ui/resource.h\"
#include \"platform/window.h\"

namespace {

${body}const DialogTemplate kDialogs[] = {
${tables}};

}  // namespace

const DialogTemplate* FindDialogTemplate(UINT id) {
    for (const DialogTemplate& dialog : kDialogs) {
        if (dialog.id == id) return &dialog;
    }
    return nullptr;
}
")
file(WRITE "${OUTPUT}.tmp" "${content}")
file(COPY_FILE "${OUTPUT}.tmp" "${OUTPUT}" ONLY_IF_DIFFERENT)
file(REMOVE "${OUTPUT}.tmp")

# Writes the manual page of quorvel-index from its --help text, so the two never drift apart.
# Run as: cmake -DPROGRAM=<quorvel-index> -DVERSION=<a.b.c.d> -DOUTPUT=<file.1> -P ManPage.cmake
#
# The help text's shape: a "Usage:" line and "  or:" lines (the forms of the command, which make
# the SYNOPSIS), a description paragraph (the DESCRIPTION; its first sentence, up to the first
# ";" or ".", is the summary of the NAME line, which whatis shows), then option lines indented
# by two spaces ("  --name ARG   text", continued by lines indented further), and plain
# paragraphs or headings ("Switches ...:") at the left margin. Lines indented by four spaces that
# begin with "{" or a quote (records) or with a word followed by "," or "-" (a command), and
# lines indented by five or six that go on with a quote or a word (their continuations), are
# kept as they are.
cmake_minimum_required(VERSION 3.25)
execute_process(COMMAND "${PROGRAM}" --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0 OR help STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help failed (${status})")
endif()

# roff: a backslash is \e, a minus sign \-; a line must not begin with "." or "'".
function(roff_escape out text)
  string(REPLACE "\\" "\\e" text "${text}")
  string(REPLACE "-" "\\-" text "${text}")
  if(text MATCHES "^[.']")
    set(text "\\&${text}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Brackets and semicolons would upset CMake's list splitting: keep them out while splitting.
string(REPLACE ";" "@SEMI@" help "${help}")
string(REPLACE "[" "@LB@" help "${help}")
string(REPLACE "]" "@RB@" help "${help}")
string(REPLACE "\n" ";" lines "${help}")

set(synopsis "")
set(description "")
set(body "")
set(state start)  # start, forms, description, body
foreach(line IN LISTS lines)
  string(REPLACE "@SEMI@" ";" line "${line}")
  string(REPLACE "@LB@" "[" line "${line}")
  string(REPLACE "@RB@" "]" line "${line}")
  if(state STREQUAL "start" AND line MATCHES "^Usage: quorvel-index (.*)$")
    roff_escape(form "${CMAKE_MATCH_1}")
    string(APPEND synopsis ".B quorvel\\-index\n${form}\n")
    set(state forms)
  elseif(state STREQUAL "forms" AND line MATCHES "^  or:  quorvel-index (.*)$")
    roff_escape(form "${CMAKE_MATCH_1}")
    string(APPEND synopsis ".br\n.B quorvel\\-index\n${form}\n")
  elseif(state STREQUAL "forms" OR state STREQUAL "description")
    set(state description)
    if(line STREQUAL "")
      set(state body)
    else()
      string(APPEND description "${line} ")
    endif()
  elseif(state STREQUAL "body")
    if(line MATCHES "^  (-[^ ].*[^ ]|-[^ ])(   *)(.*)$")
      roff_escape(option "${CMAKE_MATCH_1}")
      roff_escape(text "${CMAKE_MATCH_3}")
      string(APPEND body ".TP\n.B ${option}\n${text}\n")
    elseif(line MATCHES "^  (-[^ ].*)$")
      roff_escape(option "${CMAKE_MATCH_1}")
      string(APPEND body ".TP\n.B ${option}\n")
    elseif(line MATCHES "^    ( ?[{\"].*|[a-z]+[,-].*|  ?[a-z]+ .*)$")
      # A record or a command shown as it is: not filled.
      roff_escape(text "${CMAKE_MATCH_1}")
      string(APPEND body ".nf\n\\&${text}\n.fi\n")
    elseif(line MATCHES "^    *([^ ].*)$")
      roff_escape(text "${CMAKE_MATCH_1}")
      string(APPEND body "${text}\n")
    elseif(line STREQUAL "")
      string(APPEND body ".PP\n")
    elseif(line MATCHES "^Exit status: (.*)$")
      roff_escape(text "${CMAKE_MATCH_1}")
      string(APPEND body ".SH \"EXIT STATUS\"\n${text}\n")
    else()
      roff_escape(text "${line}")
      string(APPEND body "${text}\n")
    endif()
  endif()
endforeach()
if(synopsis STREQUAL "" OR description STREQUAL "")
  message(FATAL_ERROR "${PROGRAM} --help has no usage line or description")
endif()
string(STRIP "${description}" description)
roff_escape(description "${description}")
# The name line: the description up to its first full stop or semicolon.
string(REGEX REPLACE "[.;]( .*)?$" "" summary "${description}")
string(SUBSTRING "${summary}" 1 -1 rest)
string(SUBSTRING "${summary}" 0 1 first)
string(TOLOWER "${first}" first)

file(WRITE "${OUTPUT}"
  ".TH QUORVEL\\-INDEX 1 \"\" \"Quorvel ${VERSION}\" \"User Commands\"\n"
  ".SH NAME\nquorvel\\-index \\- ${first}${rest}\n"
  ".SH SYNOPSIS\n${synopsis}"
  ".SH DESCRIPTION\n${description}\n"
  ".SH OPTIONS\n${body}")

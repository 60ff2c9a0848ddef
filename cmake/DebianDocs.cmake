# The Debian package's documents, made at configure time from the project's
# own: the changelog from NEWS, the copyright file from LICENSE.

# Takes the first line off the text in the variable named by text_var and
# puts it, without its newline, in the one named by line_var. Lines are cut
# by hand: a list of lines would split them at their semicolons.
function(dbtools_pop_line text_var line_var)
  string(FIND "${${text_var}}" "\n" end)
  if(end EQUAL -1)
    set(${line_var} "${${text_var}}" PARENT_SCOPE)
    set(${text_var} "" PARENT_SCOPE)
    return()
  endif()
  string(SUBSTRING "${${text_var}}" 0 ${end} line)
  math(EXPR end "${end} + 1")
  string(SUBSTRING "${${text_var}}" ${end} -1 rest)
  set(${line_var} "${line}" PARENT_SCOPE)
  set(${text_var} "${rest}" PARENT_SCOPE)
endfunction()

# Writes text to path unless the file holds it already, so that what is
# made from it is not made again.
function(dbtools_write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()

# The RFC 5322 date of a day at midnight UTC, as a Debian changelog's
# trailer gives it.
function(dbtools_mail_date year month day out)
  set(names_of_days Sun Mon Tue Wed Thu Fri Sat)
  set(names_of_months Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  # Day of the week by Sakamoto's method: 0 is Sunday.
  set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  math(EXPR m "${month} - 1")
  list(GET month_offsets ${m} offset)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  list(GET names_of_days ${weekday} day_name)
  list(GET names_of_months ${m} month_name)
  set(${out} "${day_name}, ${day} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# NEWS holds one entry per release, newest first: a heading line
# "dbtools VERSION (YYYY-MM-DD)", then its indented "  * " items. Each entry
# becomes one of the Debian changelog, signed by DBTOOLS_MAINTAINER. The
# newest must be PROJECT_VERSION's.
function(dbtools_debian_changelog news out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${news})
  file(READ ${news} rest)
  set(heading "^${PROJECT_NAME} ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")
  set(text "")
  set(trailer "")
  set(newest "")
  while(NOT rest STREQUAL "")
    dbtools_pop_line(rest line)
    if(line MATCHES "${heading}")
      string(APPEND text "${trailer}")
      set(version ${CMAKE_MATCH_1})
      if(newest STREQUAL "")
        set(newest ${version})
      endif()
      dbtools_mail_date(${CMAKE_MATCH_2} ${CMAKE_MATCH_3} ${CMAKE_MATCH_4} date)
      string(APPEND text "${PROJECT_NAME} (${version}) unstable; urgency=medium\n\n")
      set(trailer "\n -- ${DBTOOLS_MAINTAINER}  ${date}\n\n")
    elseif(line MATCHES "^  ")
      string(APPEND text "${line}\n")
    elseif(NOT line STREQUAL "")
      message(FATAL_ERROR "${news}: neither a release heading nor an indented item: '${line}'")
    endif()
  endwhile()
  if(NOT newest STREQUAL PROJECT_VERSION)
    message(FATAL_ERROR "${news}: the newest entry is '${newest}', not ${PROJECT_VERSION}")
  endif()
  string(REGEX REPLACE "\n$" "" trailer "${trailer}")
  dbtools_write_if_changed(${out} "${text}${trailer}")
endfunction()

# The licence in the machine-readable copyright format: its holder from its
# "Copyright (c)" line, its text as the body of a License field, each line
# indented, empty lines as " .".
function(dbtools_debian_copyright licence out)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${licence})
  file(READ ${licence} rest)
  set(body "")
  set(holder "")
  while(NOT rest STREQUAL "")
    dbtools_pop_line(rest line)
    if(line MATCHES "^Copyright \\(c\\) (.+)$")
      set(holder "${CMAKE_MATCH_1}")
    endif()
    if(line STREQUAL "")
      string(APPEND body " .\n")
    else()
      string(APPEND body " ${line}\n")
    endif()
  endwhile()
  if(holder STREQUAL "")
    message(FATAL_ERROR "${licence}: no line \"Copyright (c) YEAR HOLDER\"")
  endif()
  set(text "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n")
  string(APPEND text "Upstream-Name: ${PROJECT_NAME}\n\n")
  string(APPEND text "Files: *\nCopyright: ${holder}\nLicense: Expat\n${body}")
  dbtools_write_if_changed(${out} "${text}")
endfunction()

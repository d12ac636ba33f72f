# The release history in CHANGELOG.md: stops the configuration when its newest
# entry is not the project version, sets VORLANE_RELEASE_DATE (YYYY-MM-DD) from
# that entry's heading, and offers vorlane_write_debian_changelog() for the
# .deb. An entry is a heading "## VERSION (YYYY-MM-DD)" followed by its text.

set(vorlane_changelog_file ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${vorlane_changelog_file})
file(READ ${vorlane_changelog_file} vorlane_changelog_text)

set(vorlane_changelog_heading_regex
    "^## ([^ ]+) \\(([0-9][0-9][0-9][0-9])-([0-9][0-9])-([0-9][0-9])\\)$")

# vorlane_changelog_entries(OUT_VAR): the entries as a list of indices into the
# parallel lists vorlane_entry_<i>_version, _year, _month, _day and _text,
# set in the caller's scope, newest first.
function(vorlane_changelog_entries out_var)
  set(rest "\n${vorlane_changelog_text}")
  set(count 0)
  set(indices "")
  while(TRUE)
    string(FIND "${rest}" "\n## " start)
    if(start EQUAL -1)
      break()
    endif()
    math(EXPR start "${start} + 1")
    string(SUBSTRING "${rest}" ${start} -1 rest)
    string(FIND "${rest}" "\n" heading_end)
    if(heading_end EQUAL -1)
      set(heading "${rest}")
      set(rest "")
    else()
      string(SUBSTRING "${rest}" 0 ${heading_end} heading)
      string(SUBSTRING "${rest}" ${heading_end} -1 rest)
    endif()
    if(NOT heading MATCHES "${vorlane_changelog_heading_regex}")
      message(FATAL_ERROR "CHANGELOG.md: \"${heading}\" is not an entry heading "
                          "\"## VERSION (YYYY-MM-DD)\"")
    endif()
    set(vorlane_entry_${count}_version ${CMAKE_MATCH_1} PARENT_SCOPE)
    set(vorlane_entry_${count}_year ${CMAKE_MATCH_2} PARENT_SCOPE)
    set(vorlane_entry_${count}_month ${CMAKE_MATCH_3} PARENT_SCOPE)
    set(vorlane_entry_${count}_day ${CMAKE_MATCH_4} PARENT_SCOPE)
    string(FIND "${rest}" "\n## " text_end)
    string(SUBSTRING "${rest}" 0 ${text_end} text)
    string(STRIP "${text}" text)
    set(vorlane_entry_${count}_text "${text}" PARENT_SCOPE)
    list(APPEND indices ${count})
    math(EXPR count "${count} + 1")
  endwhile()
  set(${out_var} "${indices}" PARENT_SCOPE)
endfunction()

vorlane_changelog_entries(vorlane_entries)
if(vorlane_entries STREQUAL "")
  message(FATAL_ERROR "CHANGELOG.md has no entry; add \"## ${PROJECT_VERSION} (YYYY-MM-DD)\"")
endif()
if(NOT vorlane_entry_0_version STREQUAL PROJECT_VERSION)
  message(FATAL_ERROR "CHANGELOG.md's newest entry is ${vorlane_entry_0_version} but the "
                      "project version is ${PROJECT_VERSION}: add an entry "
                      "\"## ${PROJECT_VERSION} (YYYY-MM-DD)\" on top")
endif()
set(VORLANE_RELEASE_DATE "${vorlane_entry_0_year}-${vorlane_entry_0_month}-${vorlane_entry_0_day}")

# vorlane_rfc2822_date(OUT_VAR YEAR MONTH DAY): midnight UTC of that day in the
# form Debian's changelog wants, "Wed, 16 Dec 2026 00:00:00 +0000".
function(vorlane_rfc2822_date out_var year month day)
  # Sakamoto's day of the week, 0 for Sunday.
  set(month_offsets 0 3 2 5 0 3 5 1 4 6 2 4)
  set(month_names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  set(day_names Sun Mon Tue Wed Thu Fri Sat)
  math(EXPR month_index "${month} - 1")
  list(GET month_offsets ${month_index} offset)
  list(GET month_names ${month_index} month_name)
  set(y ${year})
  if(month LESS 3)
    math(EXPR y "${y} - 1")
  endif()
  math(EXPR weekday "(${y} + ${y} / 4 - ${y} / 100 + ${y} / 400 + ${offset} + ${day}) % 7")
  list(GET day_names ${weekday} day_name)
  set(${out_var} "${day_name}, ${day} ${month_name} ${year} 00:00:00 +0000" PARENT_SCOPE)
endfunction()

# vorlane_write_debian_changelog(PATH PACKAGE MAINTAINER): the whole history in
# Debian's changelog form, each entry signed by MAINTAINER; list items "- "
# become "* ". The file is only rewritten when its text changes.
function(vorlane_write_debian_changelog path package maintainer)
  set(debian "")
  foreach(i IN LISTS vorlane_entries)
    vorlane_rfc2822_date(date ${vorlane_entry_${i}_year} ${vorlane_entry_${i}_month}
                         ${vorlane_entry_${i}_day})
    set(text "\n${vorlane_entry_${i}_text}")
    string(REPLACE "\n- " "\n* " text "${text}")
    string(REGEX REPLACE "\n([^\n])" "\n  \\1" text "${text}")
    if(NOT i EQUAL 0)
      string(APPEND debian "\n")
    endif()
    string(APPEND debian "${package} (${vorlane_entry_${i}_version}) unstable; urgency=medium\n"
           "${text}\n\n -- ${maintainer}  ${date}\n")
  endforeach()
  vorlane_write_if_changed(${path} "${debian}")
endfunction()

# vorlane_write_if_changed(PATH TEXT): writes TEXT to PATH unless PATH holds it
# already, so that what is made from PATH is not made again.
function(vorlane_write_if_changed path text)
  if(EXISTS ${path})
    file(READ ${path} old)
    if(old STREQUAL text)
      return()
    endif()
  endif()
  file(WRITE ${path} "${text}")
endfunction()

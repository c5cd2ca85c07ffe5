# Writes the style sheet of one theme: the template with every placeholder
# replaced by the theme file's value, in the theme handler's order (a key
# before any key that is its prefix). The library builds its sheets at run
# time; these files show the result of each theme as it ships.
# cmake -DTEMPLATE=... -DTHEME=... -DOUTPUT=... -P MakeThemeSheet.cmake
file(READ ${TEMPLATE} sheet)
file(STRINGS ${THEME} lines)
set(keys
  Colors/BackgroundDepth5 Colors/BackgroundDepth4Alpha60 Colors/BackgroundDepth4Alpha40 Colors/BackgroundDepth4
  Colors/BackgroundDepth3Alpha60 Colors/BackgroundDepth3Alpha40 Colors/BackgroundDepth3 Colors/BackgroundDepth2
  Colors/BackgroundDepth1 Colors/TextDepth1Alpha60 Colors/TextDepth1 Colors/TextDepth2 Colors/GoodColor
  Colors/WarnColor Colors/ErrorColor Colors/AccentColor1Alpha60 Colors/AccentColor1
  Icons/EditGood Icons/EditWarn Icons/EditError Icons/Magnify Icons/ChevronDown Icons/ChevronUp Icons/CheckMark
  Icons/MenuRight Icons/MenuDown
  Font/MainFont Font/AuxFont Font/FontSizeDefault Font/FontSizeHeader1 Font/FontSizeHeader2 Font/FontSizeHeader3)
set(section "")
foreach(line IN LISTS lines)
  string(STRIP "${line}" line)
  if(line MATCHES "^\\[(.*)\\]$")
    set(section "${CMAKE_MATCH_1}")
  elseif(line MATCHES "^([^;#=][^=]*)=(.*)$")
    string(STRIP "${CMAKE_MATCH_1}" k)
    string(STRIP "${CMAKE_MATCH_2}" v)
    if(v MATCHES "^\"(.*)\"$")
      set(v "${CMAKE_MATCH_1}")
    endif()
    string(TOLOWER "${section}/${k}" lk)
    if(NOT DEFINED "value_${lk}")
      set("value_${lk}" "${v}")
    endif()
  endif()
endforeach()
foreach(key IN LISTS keys)
  string(TOLOWER "${key}" lk)
  get_filename_component(name ${key} NAME)
  string(REPLACE "@${name}" "${value_${lk}}" sheet "${sheet}")
endforeach()
file(WRITE ${OUTPUT} "${sheet}")

# The open-source libraries that the programs link or compile in. Whoever adds one to
# Libraries.cmake adds it here. Each row is: name, Debian package, SPDX identifier.
set(VELMOR_LICENSED_LIBRARIES
    "alsa-lib,libasound2-dev,LGPL-2.1-or-later"
    "Boost,libboost1.74-dev,BSL-1.0"
    "cctz,libcctz-dev,Apache-2.0"
    "curl,libcurl4-openssl-dev,curl"
    "fmt,libfmt-dev,MIT"
    "FFmpeg,libavformat-dev,LGPL-2.1-or-later AND GPL-2.0-or-later"
    "FreeTDS,freetds-dev,LGPL-2.0-or-later"
    "FreeType,libfreetype-dev,FTL OR GPL-2.0-or-later"
    "DejaVu Sans,fonts-dejavu-core,Bitstream-Vera"
    "glibc,libc6,LGPL-2.1-or-later"
    "gumbo,libgumbo-dev,Apache-2.0"
    "jq,libjq-dev,MIT"
    "libarchive,libarchive-dev,BSD-2-Clause"
    "libjpeg-turbo,libjpeg62-turbo-dev,IJG AND BSD-3-Clause AND Zlib"
    "libmosquitto,libmosquitto-dev,EPL-2.0 OR BSD-3-Clause"
    "libpng,libpng-dev,Libpng"
    "libpq,libpq-dev,PostgreSQL"
    "libgcc,libgcc-s1,GPL-3.0-or-later WITH GCC-exception-3.1"
    "libstdc++,libstdc++6,GPL-3.0-or-later WITH GCC-exception-3.1"
    "MariaDB Connector/C,libmariadb-dev,LGPL-2.1-or-later"
    "MPFR,libmpfr-dev,LGPL-3.0-or-later"
    "mpg123,libmpg123-dev,LGPL-2.1-only"
    "OpenSSL,libssl-dev,Apache-2.0"
    "pugixml,libpugixml-dev,MIT"
    "RapidJSON,rapidjson-dev,MIT"
    "RE2,libre2-dev,BSD-3-Clause"
    "SQLite,libsqlite3-dev,blessing"
    "tl::expected,libexpected-dev,CC0-1.0"
    "utf8proc,libutf8proc-dev,MIT"
    "libuvc,libuvc-dev,BSD-3-Clause"
    "yaml-cpp,libyaml-cpp-dev,MIT"
    "zlib,zlib1g-dev,Zlib")

# The copyright file of a Debian package, and after it the common licences that it only refers to.
function(velmor_license_text result package)
  file(READ /usr/share/doc/${package}/copyright text)
  string(REGEX MATCHALL "/usr/share/common-licenses/[A-Za-z0-9.-]*[A-Za-z0-9]" references "${text}")
  list(REMOVE_DUPLICATES references)
  foreach(reference IN LISTS references)
    if(EXISTS ${reference})
      file(READ ${reference} common)
      string(APPEND text "\n${reference}:\n\n${common}")
    endif()
  endforeach()
  set(${result} "${text}" PARENT_SCOPE)
endfunction()

# Writes <stem>.csv (name, address of the licence, identifier) and <stem>.txt (the full texts) to the
# current build folder.
function(velmor_write_licenses stem)
  foreach(row IN LISTS VELMOR_LICENSED_LIBRARIES)
    string(REPLACE "," ";" row "${row}")
    list(POP_FRONT row name package identifier)
    string(REGEX MATCH "^[^ ]+" main_identifier "${identifier}")
    string(APPEND table "${name},https://spdx.org/licenses/${main_identifier}.html,${identifier}\n")

    velmor_license_text(text ${package})
    string(APPEND texts "## LibraryName: ${name}\n\n* License: ${identifier}\n\n"
                        "````\n${text}\n````\n\n")
  endforeach()

  # Through a copy that is made only on a change, so that configuring alone rebuilds nothing.
  set(path ${CMAKE_CURRENT_BINARY_DIR}/${stem})
  file(WRITE ${path}.csv.new "${table}")
  file(WRITE ${path}.txt.new "${texts}")
  configure_file(${path}.csv.new ${path}.csv COPYONLY)
  configure_file(${path}.txt.new ${path}.txt COPYONLY)
endfunction()

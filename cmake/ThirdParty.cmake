# The third-party libraries that scripts/bootstrap builds from Debian's source packages into
# <build>/third_party/<name>-<version>/ (scripts/third-party/), as imported static targets:
#   tavrix::archive   libarchive, with zlib, bzip2, liblzma, zstd and expat linked in
#   tavrix::mspack    libmspack
#   tavrix::pcre2     PCRE2, 8-bit library
# The versions are read from the recipes, so a changed recipe asks for a new build.
set(TAVRIX_THIRD_PARTY_DIR ${CMAKE_BINARY_DIR}/third_party CACHE PATH
    "Folder holding the third-party libraries built by scripts/bootstrap")
set(TAVRIX_THIRD_PARTY_RECIPES ${CMAKE_CURRENT_LIST_DIR}/../scripts/third-party)

# tavrix_third_party_prefix(<recipe> <out-var>): the cache folder of one library.
function(tavrix_third_party_prefix recipe out)
    set(file ${TAVRIX_THIRD_PARTY_RECIPES}/${recipe}.sh)
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    file(STRINGS ${file} line REGEX "^version=")
    string(REGEX REPLACE "^version=" "" version "${line}")
    set(prefix ${TAVRIX_THIRD_PARTY_DIR}/${recipe}-${version})
    if(NOT EXISTS ${prefix}/.built)
        message(FATAL_ERROR "The third-party library ${recipe} ${version} is missing from "
            "${TAVRIX_THIRD_PARTY_DIR}: run scripts/bootstrap (BUILD_DIR=${CMAKE_BINARY_DIR}) "
            "to build it from Debian's source package.")
    endif()
    set(${out} ${prefix} PARENT_SCOPE)
endfunction()

# tavrix_third_party_library(<target> <recipe> <library-file> [DEFINES ...] [LINKS ...])
function(tavrix_third_party_library target recipe library)
    cmake_parse_arguments(L "" "" "DEFINES;LINKS" ${ARGN})
    tavrix_third_party_prefix(${recipe} prefix)
    add_library(${target} STATIC IMPORTED GLOBAL)
    set_target_properties(${target} PROPERTIES
        IMPORTED_LOCATION ${prefix}/lib/${library}
        INTERFACE_INCLUDE_DIRECTORIES ${prefix}/include
        INTERFACE_COMPILE_DEFINITIONS "${L_DEFINES}"
        INTERFACE_LINK_LIBRARIES "${L_LINKS}")
endfunction()

if(NOT TARGET tavrix::archive)
    find_library(TAVRIX_ZLIB_STATIC NAMES libz.a REQUIRED)
    tavrix_third_party_library(tavrix::bz2 bzip2 libbz2.a)
    tavrix_third_party_library(tavrix::lzma xz liblzma.a DEFINES LZMA_API_STATIC)
    tavrix_third_party_library(tavrix::zstd zstd libzstd.a)
    tavrix_third_party_library(tavrix::expat expat libexpat.a DEFINES XML_STATIC)
    tavrix_third_party_library(tavrix::archive libarchive libarchive.a
        DEFINES LIBARCHIVE_STATIC
        LINKS tavrix::bz2 tavrix::lzma tavrix::zstd tavrix::expat ${TAVRIX_ZLIB_STATIC})
    tavrix_third_party_library(tavrix::mspack libmspack libmspack.a)
    tavrix_third_party_library(tavrix::pcre2 pcre2 libpcre2-8.a DEFINES PCRE2_STATIC
        PCRE2_CODE_UNIT_WIDTH=8)
endif()

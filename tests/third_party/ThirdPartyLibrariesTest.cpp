// The statically linked libraries do their basic job in a PE32 program under Wine: libarchive
// writes and reads back each compression filter it was built with, libmspack opens its
// decompressors, PCRE2 compiles and matches.
#include <archive.h>
#include <archive_entry.h>
#include <mspack.h>
#include <pcre2.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

std::vector<unsigned char> writeTar(int filter, const std::string& name, const std::string& body) {
    std::vector<unsigned char> out(1 << 20);
    size_t used = 0;
    archive* a = archive_write_new();
    archive_write_set_format_pax_restricted(a);
    EXPECT_EQ(archive_write_add_filter(a, filter), ARCHIVE_OK) << archive_error_string(a);
    EXPECT_EQ(archive_write_open_memory(a, out.data(), out.size(), &used), ARCHIVE_OK);
    archive_entry* e = archive_entry_new();
    archive_entry_set_pathname(e, name.c_str());
    archive_entry_set_size(e, static_cast<la_int64_t>(body.size()));
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    EXPECT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    EXPECT_EQ(archive_write_data(a, body.data(), body.size()), static_cast<la_ssize_t>(body.size()));
    archive_entry_free(e);
    EXPECT_EQ(archive_write_close(a), ARCHIVE_OK);
    archive_write_free(a);
    out.resize(used);
    return out;
}

TEST(ThirdPartyLibraries, LibarchiveRoundTripsEveryFilter) {
    const std::string body(100000, 'q');
    for (int filter : {ARCHIVE_FILTER_GZIP, ARCHIVE_FILTER_BZIP2, ARCHIVE_FILTER_XZ,
                       ARCHIVE_FILTER_LZMA, ARCHIVE_FILTER_ZSTD, ARCHIVE_FILTER_COMPRESS}) {
        SCOPED_TRACE(filter);
        const auto packed = writeTar(filter, "inner/file.txt", body);
        ASSERT_FALSE(packed.empty());
        archive* a = archive_read_new();
        archive_read_support_filter_all(a);
        archive_read_support_format_all(a);
        ASSERT_EQ(archive_read_open_memory(a, packed.data(), packed.size()), ARCHIVE_OK)
            << archive_error_string(a);
        archive_entry* e = nullptr;
        ASSERT_EQ(archive_read_next_header(a, &e), ARCHIVE_OK);
        EXPECT_STREQ(archive_entry_pathname(e), "inner/file.txt");
        EXPECT_EQ(archive_filter_code(a, 0), filter);
        std::string read(body.size() + 1, '\0');
        EXPECT_EQ(archive_read_data(a, read.data(), read.size()),
                  static_cast<la_ssize_t>(body.size()));
        read.resize(body.size());
        EXPECT_EQ(read, body);
        EXPECT_EQ(archive_read_next_header(a, &e), ARCHIVE_EOF);
        archive_read_free(a);
    }
}

TEST(ThirdPartyLibraries, LibarchiveHasTheXmlParserForXar) {
    archive* a = archive_read_new();
    EXPECT_EQ(archive_read_support_format_xar(a), ARCHIVE_OK) << archive_error_string(a);
    archive_read_free(a);
}

TEST(ThirdPartyLibraries, LibmspackOpensItsDecompressors) {
    int selftest = -1;
    MSPACK_SYS_SELFTEST(selftest);
    EXPECT_EQ(selftest, MSPACK_ERR_OK);
    mscab_decompressor* cab = mspack_create_cab_decompressor(nullptr);
    ASSERT_NE(cab, nullptr);
    mspack_destroy_cab_decompressor(cab);
    mschm_decompressor* chm = mspack_create_chm_decompressor(nullptr);
    ASSERT_NE(chm, nullptr);
    mspack_destroy_chm_decompressor(chm);
}

TEST(ThirdPartyLibraries, Pcre2CompilesAndMatches) {
    int error = 0;
    PCRE2_SIZE offset = 0;
    pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>("ab+c\\d{2}"),
                                     PCRE2_ZERO_TERMINATED, 0, &error, &offset, nullptr);
    ASSERT_NE(code, nullptr);
    pcre2_match_data* match = pcre2_match_data_create_from_pattern(code, nullptr);
    const std::string subject = "xxabbbc42yy";
    EXPECT_EQ(pcre2_match(code, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0,
                          match, nullptr),
              1);
    EXPECT_EQ(pcre2_get_ovector_pointer(match)[0], 2u);
    pcre2_match_data_free(match);
    pcre2_code_free(code);
}

} // namespace

# libarchive: the archive and compression formats, with zlib, bzip2, liblzma, zstd and
# expat (for XAR); the digests (XAR's checksums) from Windows' own CNG; no other crypto,
# iconv or other libraries.
package=libarchive
version=3.6.2-1+deb12u5
dsc_sha256=aa86e919d6899ed11cc78c812d25a99b0493cbcc0e89b303507bf66d7dbda216

build() {
    local bz lz zs ex
    bz=$(dep_prefix bzip2) lz=$(dep_prefix xz) zs=$(dep_prefix zstd) ex=$(dep_prefix expat)
    # Our own fix, after Debian's patches: the XAR reader takes each text of the table of
    # contents from one call of the XML parser's text handler, but expat hands a text over
    # in pieces where its input buffer ends, so a member's offset, length or size became
    # the last piece of its digits (a member read from the wrong place, or cut, or run
    # on into the next). The text is gathered and handed over whole at the next tag. And
    # at the end of a member's data the reader gave the offset of the whole archive's
    # data so far, which archive_read_data() filled with zeros up to it: every member
    # ran on in zeros by the size of all before it.
    patch -p1 <<'PATCH'
--- a/libarchive/archive_read_support_format_xar.c
+++ b/libarchive/archive_read_support_format_xar.c
@@ -432,6 +432,9 @@
 struct expat_userData {
 	int state;
 	struct archive_read *archive;
+	/* Character data not yet handed over: expat may deliver one text in
+	 * several pieces, and xml_data() expects it whole. */
+	struct archive_string text;
 };
 static int	expat_xmlattr_setup(struct archive_read *,
     struct xmlattr_list *, const XML_Char **);
@@ -922,7 +925,7 @@
 abort_read_data:
 	*buff = NULL;
 	*size = 0;
-	*offset = xar->total;
+	*offset = xar->entry_total;
 	return (r);
 }
 
@@ -3245,6 +3248,15 @@
 }
 
 static void
+expat_flush_text(struct expat_userData *ud)
+{
+	if (ud->text.length > 0) {
+		xml_data(ud->archive, ud->text.s, (int)ud->text.length);
+		archive_string_empty(&(ud->text));
+	}
+}
+
+static void
 expat_start_cb(void *userData, const XML_Char *name, const XML_Char **atts)
 {
 	struct expat_userData *ud = (struct expat_userData *)userData;
@@ -3252,6 +3264,7 @@
 	struct xmlattr_list list;
 	int r;
 
+	expat_flush_text(ud);
 	r = expat_xmlattr_setup(a, &list, atts);
 	if (r == ARCHIVE_OK)
 		r = xml_start(a, (const char *)name, &list);
@@ -3264,6 +3277,7 @@
 {
 	struct expat_userData *ud = (struct expat_userData *)userData;
 
+	expat_flush_text(ud);
 	xml_end(ud->archive, (const char *)name);
 }
 
@@ -3272,7 +3286,8 @@
 {
 	struct expat_userData *ud = (struct expat_userData *)userData;
 
-	xml_data(ud->archive, s, len);
+	if (archive_array_append(&(ud->text), s, len) == NULL)
+		ud->state = ARCHIVE_FATAL;
 }
 
 static int
@@ -3284,6 +3299,7 @@
 
 	ud.state = ARCHIVE_OK;
 	ud.archive = a;
+	archive_string_init(&(ud.text));
 
 	xar = (struct xar *)(a->format->data);
 
@@ -3308,8 +3324,11 @@
 
 		d = NULL;
 		r = rd_contents(a, &d, &outbytes, &used, xar->toc_remaining);
-		if (r != ARCHIVE_OK)
+		if (r != ARCHIVE_OK) {
+			XML_ParserFree(parser);
+			archive_string_free(&(ud.text));
 			return (r);
+		}
 		xar->toc_remaining -= used;
 		xar->offset += used;
 		xar->toc_total += outbytes;
@@ -3319,12 +3338,14 @@
 		__archive_read_consume(a, used);
 		if (xr == XML_STATUS_ERROR) {
 			XML_ParserFree(parser);
+			archive_string_free(&(ud.text));
 			archive_set_error(&a->archive, ARCHIVE_ERRNO_MISC,
 			    "XML Parsing failed");
 			return (ARCHIVE_FATAL);
 		}
 	}
 	XML_ParserFree(parser);
+	archive_string_free(&(ud.text));
 	return (ud.state);
 }
 #endif /* defined(HAVE_BSDXML_H) || defined(HAVE_EXPAT_H) */
PATCH
    # And the digests (XAR's checksums, two for every entry) acquired a cryptographic
    # provider each time, which under Wine costs milliseconds: a XAR of 4,000 small files
    # took over a minute. And the CryptoAPI provider loads the user interface libraries
    # with it (under Wine 5 MB and 28 ms for the first XAR a process reads). The digests
    # come from CNG instead, whose library the archive encryption already uses, with one
    # algorithm provider per algorithm kept for the process.
    patch -p1 <<'PATCH'
--- a/libarchive/archive_digest_private.h
+++ b/libarchive/archive_digest_private.h
@@ -166,10 +166,10 @@
   defined(ARCHIVE_CRYPTO_SHA512_WIN)
 #include <windows.h>
 #include <wincrypt.h>
+#include <bcrypt.h>
 typedef struct {
   int   valid;
-  HCRYPTPROV  cryptProv;
-  HCRYPTHASH  hash;
+  BCRYPT_HASH_HANDLE  hash;
 } Digest_CTX;
 #endif
 
--- a/libarchive/archive_digest.c
+++ b/libarchive/archive_digest.c
@@ -46,27 +46,61 @@
 	defined(ARCHIVE_CRYPTO_SHA512_WIN)
 
 /*
+ * The digests come from CNG. One algorithm provider per algorithm is opened
+ * when first needed and kept for the process: opening one for every digest
+ * (two for every XAR entry) costs far more than the digest of a small entry,
+ * and the older CryptoAPI providers load a good part of the user interface
+ * libraries with them.
+ */
+static BCRYPT_ALG_HANDLE
+win_crypto_provider(ALG_ID algId)
+{
+	static volatile PVOID kept[5];
+	static const LPCWSTR names[5] = {
+	    BCRYPT_MD5_ALGORITHM, BCRYPT_SHA1_ALGORITHM,
+	    BCRYPT_SHA256_ALGORITHM, BCRYPT_SHA384_ALGORITHM,
+	    BCRYPT_SHA512_ALGORITHM };
+	int slot;
+	BCRYPT_ALG_HANDLE handle;
+
+	switch (algId) {
+	case CALG_MD5: slot = 0; break;
+	case CALG_SHA1: slot = 1; break;
+	case CALG_SHA_256: slot = 2; break;
+	case CALG_SHA_384: slot = 3; break;
+	case CALG_SHA_512: slot = 4; break;
+	default: return (NULL);
+	}
+	handle = kept[slot];
+	if (handle != NULL)
+		return (handle);
+	if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&handle, names[slot],
+	    NULL, 0)))
+		return (NULL);
+	if (InterlockedCompareExchangePointer(&kept[slot], handle, NULL)
+	    != NULL) {
+		/* Another thread kept one first. */
+		BCryptCloseAlgorithmProvider(handle, 0);
+		handle = kept[slot];
+	}
+	return (handle);
+}
+
+/*
  * Initialize a Message digest.
  */
 static int
 win_crypto_init(Digest_CTX *ctx, DWORD prov, ALG_ID algId)
 {
+	BCRYPT_ALG_HANDLE alg = win_crypto_provider(algId);
 
+	(void)prov;
 	ctx->valid = 0;
-	if (!CryptAcquireContext(&ctx->cryptProv, NULL, NULL,
-	    prov, CRYPT_VERIFYCONTEXT)) {
-		if (GetLastError() != (DWORD)NTE_BAD_KEYSET)
-			return (ARCHIVE_FAILED);
-		if (!CryptAcquireContext(&ctx->cryptProv, NULL, NULL,
-		    prov, CRYPT_NEWKEYSET))
-			return (ARCHIVE_FAILED);
-	}
-
-	if (!CryptCreateHash(ctx->cryptProv, algId, 0, 0, &ctx->hash)) {
-		CryptReleaseContext(ctx->cryptProv, 0);
+	if (alg == NULL)
+		return (ARCHIVE_FAILED);
+	if (!BCRYPT_SUCCESS(BCryptCreateHash(alg, &ctx->hash, NULL, 0,
+	    NULL, 0, 0)))
 		return (ARCHIVE_FAILED);
-	}
-
 	ctx->valid = 1;
 	return (ARCHIVE_OK);
 }
@@ -81,23 +115,19 @@
 	if (!ctx->valid)
 		return (ARCHIVE_FAILED);
 
-	CryptHashData(ctx->hash,
-		      (unsigned char *)(uintptr_t)buf,
-		      (DWORD)len, 0);
+	BCryptHashData(ctx->hash, (PUCHAR)(uintptr_t)buf, (ULONG)len, 0);
 	return (ARCHIVE_OK);
 }
 
 static int
 win_crypto_Final(unsigned char *buf, size_t bufsize, Digest_CTX *ctx)
 {
-	DWORD siglen = (DWORD)bufsize;
 
 	if (!ctx->valid)
 		return (ARCHIVE_FAILED);
 
-	CryptGetHashParam(ctx->hash, HP_HASHVAL, buf, &siglen, 0);
-	CryptDestroyHash(ctx->hash);
-	CryptReleaseContext(ctx->cryptProv, 0);
+	BCryptFinishHash(ctx->hash, buf, (ULONG)bufsize, 0);
+	BCryptDestroyHash(ctx->hash);
 	ctx->valid = 0;
 	return (ARCHIVE_OK);
 }
PATCH
    # The LHA reader asked for a whole cache of eight bytes before it read the 16-bit count
    # that starts a block, and took a shorter rest at the end of a member's data as damage:
    # a member whose last block starts less than eight bytes before its end was "Bad lzh
    # data". The count needs only its own 16 bits.
    patch -p1 <<'PATCH'
--- a/libarchive/archive_read_support_format_lha.c
+++ b/libarchive/archive_read_support_format_lha.c
@@ -2134,7 +2134,7 @@
 			 * in particular, there are no reference data at
 			 * the beginning of the decompression.
 			 */
-			if (!lzh_br_read_ahead_0(strm, br, 16)) {
+			if (!lzh_br_read_ahead(strm, br, 16)) {
 				if (!last)
 					/* We need following data. */
 					return (ARCHIVE_OK);
PATCH
    # The sources include <Bcrypt.h>; MinGW's header is bcrypt.h.
    mkdir -p _compat
    ln -sf "/usr/$TAVRIX_TP_HOST/include/bcrypt.h" _compat/Bcrypt.h
    cmake_configure . \
        -DENABLE_TEST=OFF -DENABLE_TAR=OFF -DENABLE_CPIO=OFF -DENABLE_CAT=OFF \
        -DENABLE_OPENSSL=OFF -DENABLE_MBEDTLS=OFF -DENABLE_NETTLE=OFF -DENABLE_CNG=ON \
        -DENABLE_LIBB2=OFF -DENABLE_LZ4=OFF -DENABLE_LZO=OFF -DENABLE_LIBXML2=OFF \
        -DENABLE_PCREPOSIX=OFF -DENABLE_LIBGCC=OFF -DENABLE_ICONV=OFF -DENABLE_ACL=OFF \
        -DENABLE_XATTR=OFF -DENABLE_WERROR=OFF \
        -DENABLE_ZLIB=ON -DZLIB_INCLUDE_DIR=/usr/$TAVRIX_TP_HOST/include \
        -DZLIB_LIBRARY=/usr/$TAVRIX_TP_HOST/lib/libz.a \
        -DENABLE_BZip2=ON -DBZIP2_INCLUDE_DIR="$bz/include" -DBZIP2_LIBRARIES="$bz/lib/libbz2.a" \
        -DBZIP2_LIBRARY="$bz/lib/libbz2.a" \
        -DENABLE_LZMA=ON -DLIBLZMA_INCLUDE_DIR="$lz/include" -DLIBLZMA_LIBRARY="$lz/lib/liblzma.a" \
        -DENABLE_ZSTD=ON -DZSTD_INCLUDE_DIR="$zs/include" -DZSTD_LIBRARY="$zs/lib/libzstd.a" \
        -DENABLE_EXPAT=ON -DEXPAT_INCLUDE_DIR="$ex/include" -DEXPAT_LIBRARY="$ex/lib/libexpat.a" \
        -DPOSIX_REGEX_LIB=NONE \
        -DCMAKE_C_FLAGS="-I$PWD/_compat -D_WIN32_WINNT=0x0601 -DLZMA_API_STATIC -DXML_STATIC -I$bz/include -I$lz/include -I$zs/include -I$ex/include"
    # Only the static library is built and kept.
    cmake --build _build --target archive_static
    mkdir -p "$prefix/lib" "$prefix/include"
    cp _build/libarchive/libarchive_static.a "$prefix/lib/libarchive.a"
    cp libarchive/archive.h libarchive/archive_entry.h "$prefix/include/"
    # Sample archives of the library's own tests, for formats no Debian tool writes.
    mkdir -p "$prefix/samples"
    for f in rar rar_compress_best rar_ppmd_lzss_conversion rar_encryption_data rar_sfx \
        rar5_compressed rar5_solid rar5_multiple_files_solid rar5_stored rar5_sfx \
        lha_lh0 lha_lh6 lha_lh7 lha_header0 lha_header2 lha_header3 \
        7zip_ppmd 7zip_bcj2_lzma2_1 7zip_encryption_header; do
        cp libarchive/test/test_read_format_"$f".*.uu "$prefix/samples/"
    done
    for header in BZLIB LZMA ZSTD EXPAT ZLIB BCRYPT; do
        grep -q "define HAVE_${header}_H 1" _build/config.h ||
            { echo "libarchive was configured without ${header}_H" >&2; exit 1; }
    done
}

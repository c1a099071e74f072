// The file filter of a scan: which files found in folders are handed to the engine.
#pragma once

#include "ScanTask.h"

#include <string_view>

// Every entry is written with its leading dot and the list ends with a dot, so a
// search for ".ext." matches whole extensions only.
inline constexpr wchar_t PotentiallyDangerousExtensions[] =
    L".inf.bat.cmd.lnk.pif.exe.dll.cpl.scr.asp.chm.com.css.cur.db.doc.docx.docm.dot.dotm.dotx."
    L"drv.eml.fon.hta.ht.htm.html.htt.ini.jar.js.mht.mhtml.msg.msi.msp.nls.ocx.pdf.pds.php3.php."
    L"pl.pot.potm.potx.pps.ppt.pptm.pptx.ps.reg.rtf.swf.sys.vbs.vbx.vxd.xls.xlsx.";

// Whether a file passes the filter: always for an empty filter and for a file name
// without an extension; otherwise when the name's extension (from the last dot of the
// last path component), lower-cased, is a whole entry of the list.
bool ExtensionMatches(std::wstring_view extensions, std::wstring_view path) noexcept;
bool ExtensionMatches(const AvScanTask& task, std::wstring_view path) noexcept;

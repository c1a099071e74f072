// CAboutDlg: the About window (template IDD_ABOUTBOX): the product's name and the
// product version of the program's own file, and the maker's web address as a link.
#pragma once

#include "Dialog.h"
#include "LinkLabel.h"

class CAboutDlg : public CDialog {
public:
    explicit CAboutDlg(HWND parent = nullptr);

    const CLinkLabel& Link() const noexcept { return link_; }

protected:
    BOOL OnInitDialog() override;

private:
    CLinkLabel link_;
};

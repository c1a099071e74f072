// The untreated files deletion window: lists the infected files a scan could not cure,
// lets the user tick them and deletes the ticked ones, each after a copy was kept in the
// file repository. Row i of the list shows item i of the owner's UntreatedList, which
// the window changes in place (quarantined flags, erased items). A file of which no copy
// could be kept is deleted only when the user says so, asked once per click.
#pragma once

#include "Controls.h"
#include "Dialog.h"
#include "FormLayout.h"
#include "UntreatedFiles.h"

#include <boost/signals2/signal.hpp>

class TavrixLiveDeleteFileDlg : public CDialog, public FormLayout {
public:
    TavrixLiveDeleteFileDlg(UntreatedList& items, HWND parent,
                            CUntreatedFileDeleter deleter = CUntreatedFileDeleter());

    // Once per deleted file: its threat and its row in the owner's threat list.
    boost::signals2::signal<void(const AvCore::Threat* threat, int row)> FileDeleted;

    void Relayout() override;

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(WORD code, WORD id, HWND control) override;
    void OnSize(UINT type, int width, int height) override;
    void OnSizing(UINT edge, RECT& rect) override;
    bool OnPaint() override;
    HICON OnQueryDragIcon() override;

private:
    void SetAllChecks(bool checked);
    void DeleteTicked();
    // Asks whether the ticked files of which no copy could be kept go all the same.
    bool ConfirmDeleteWithoutCopy(std::size_t count) noexcept;

    HICON icon;
    UntreatedList& items;
    CUntreatedFileDeleter deleter;
    bool deleting = false; // a delete pass is running (its drain may dispatch a click)
    CListCtrl list;
};

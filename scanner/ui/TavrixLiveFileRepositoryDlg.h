// The file repository window ("Restore point"): the store's entries by day, ticked
// entries restored in place or into a chosen folder, or deleted.
//
//   TavrixLiveFileRepositoryDlg window(parent);
//   window.DoModal();
//
// The list shows the scanner's own copies, or every entry of the store while "Show
// quarantine" is ticked; the combo box narrows it to one day (local time).
#pragma once

#include "Controls.h"
#include "Dialog.h"
#include "FormLayout.h"
#include "RepositoryRecords.h"
#include "WindowHandles.h"

#include <boost/signals2/signal.hpp>

#include <string>
#include <vector>

class CFileAction;

class TavrixLiveFileRepositoryDlg : public CDialog, public FormLayout {
public:
    explicit TavrixLiveFileRepositoryDlg(HWND parent = nullptr) noexcept;

    // Emitted with a group index when the day choice changes; fills the list.
    boost::signals2::signal<void(int group)> GroupSelected;

    // Fills the list with the entries of group g; a group that does not exist is
    // refused with a message and leaves the list as it was.
    void FillList(int g);
    // Applies action to every ticked row; rows whose entry left the store go. The list
    // cannot be rebuilt or acted on again until it has returned.
    void ApplyAction(CFileAction& action);

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(WORD code, WORD id, HWND control) override;
    bool OnNotify(int id, NMHDR& header, LRESULT& result) override;
    void OnSize(UINT type, int width, int height) override;
    void OnSizing(UINT edge, RECT& rect) override;
    void Relayout() override;

private:
    class ApplyingScope;
    void FillGroups();
    void OnShowQuarantineChanged();
    void SetAllChecks(bool checked);
    std::vector<Repository::ShownRecord> TickedRows() const;
    // The original path of the first ticked row's entry; empty without one.
    std::wstring FirstTickedPath() const;
    void ShowContextMenu();
    void RunCommand(WORD id);
    void CreateMarks();
    void CreateColumns();
    void FitFirstColumn();

    Repository::GroupKeys groups_;
    // The entries FillGroups read, kept for the FillList that follows it.
    QuarantineEntryList groupsSnapshot_;
    Repository::ShownRecords shown_;
    CListCtrl list_;
    CComboBox groupChoice_;
    CButton showQuarantine_;
    Tavrix::unique_hmenu popupMenu_;
    // The list's small images; the list destroys them with itself.
    HIMAGELIST marks_ = nullptr;
    HICON icon_ = nullptr;
    int ShowQuarantine = Repository::kScannerCopies;
    bool applying_ = false;
    boost::signals2::scoped_connection groupConnection_;
};

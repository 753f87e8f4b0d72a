// Command management: add, edit, copy, rename, export, import, move, delete,
// history. Placeholders until the command editor lands: each says so.
#include "client/QLX_CobalithGui.h"
#include "client/QLX_GuiPrompt.h"

namespace {

void NotYet(QWidget *parent)
{
    QLX_GuiPrompt::Get()->Message(parent, QLX_GuiPrompt::Information, "Message", "This operation is not available yet.");
}

} // namespace

void QLX_CobalithGui::AddSyncCommand(std::uint32_t) { NotYet(this); }
void QLX_CobalithGui::AddSyncCommandFSD() { AddSyncCommand(2); }
void QLX_CobalithGui::AddSyncCommandRTD() { AddSyncCommand(1); }
void QLX_CobalithGui::AddSyncCommandRTF() { AddSyncCommand(0); }
void QLX_CobalithGui::AddSyncCommandSTS() { AddSyncCommand(3); }
void QLX_CobalithGui::EditCommand() { NotYet(this); }
void QLX_CobalithGui::CopyCommand() { NotYet(this); }
void QLX_CobalithGui::RenameCommand() { NotYet(this); }
void QLX_CobalithGui::ExportCommand() { NotYet(this); }
void QLX_CobalithGui::ImportCommand() { NotYet(this); }
void QLX_CobalithGui::MoveCommandUp() { NotYet(this); }
void QLX_CobalithGui::MoveCommandDown() { NotYet(this); }
void QLX_CobalithGui::DeleteCommand() { NotYet(this); }
void QLX_CobalithGui::ViewSyncHistory() { NotYet(this); }
void QLX_CobalithGui::ClearSyncHistory() { NotYet(this); }

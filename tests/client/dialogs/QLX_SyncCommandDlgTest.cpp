// The command editor: its tabs per command type, validation order, what
// each tab stores, and screenshots of every tab.
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTreeWidget>

#include "client/dialogs/QLX_SearchRuleDlg.h"
#include "client/dialogs/QLX_SearchRules.h"
#include "client/dialogs/QLX_SyncCommandDlg.h"
#include "client/dialogs/QLX_SyncCommandTabA.h"
#include "client/dialogs/QLX_SyncCommandTabE.h"
#include "client/dialogs/QLX_SyncCommandTabG.h"
#include "client/dialogs/QLX_SyncCommandTabM.h"
#include "client/dialogs/QLX_SyncCommandTabO.h"
#include "client/dialogs/QLX_SyncCommandTabR.h"
#include "client/dialogs/QLX_SyncTriggerDlg.h"
#include "client/dialogs/QLX_SyncTriggerViewPeriodic.h"
#include "client/dialogs/QLX_InputDlg.h"
#include "common/model/QLX_SyncCommand.h"
#include "common/rules/QLX_SearchRuleFactory.h"
#include "common/rules/QLX_SearchRuleList.h"
#include "common/rules/QLX_SearchRuleValue.h"
#include "tests/client/CmdTestPrompt.h"

namespace {

// Looks a tab up by its caption and casts it to the class the test expects. The pointer starts as
// null and the dynamic_cast gives null for a tab of another class. Callers here use the result
// directly, so caption and class must both match the dialog.
template <class T> T *Tab(QLX_SyncCommandDlg &dlg, const char *caption)
{
    QLX_SyncCommandTab *tab = nullptr;
    dlg.GetTabList()->GetItem(caption, &tab);
    return dynamic_cast<T *>(tab);
}



// A command as the server would send it, with a few of everything.
void Fill(QLX_SyncCommand &c, std::uint32_t type)
{
    // The tests below address these entries by position (first trigger, second rule, first exclude
    // directory), so a new entry belongs at the end, and the counts expected there change with it.
    c.SetType(type);
    c.SetName("Nightly Photos");
    c.SetSourceDirectory("/srv/photos");
    c.SetDestDirectory("/backup/photos");
    c.SetDestHostName("mirror.example:9152");
    c.SetSyncMode(3);
    // ExcludeEntries relies on both the order and the exact spelling: it enters this path again in
    // capitals and again unchanged, then deletes row 0 and expects "$RECYCLE.BIN" to move to the
    // front.
    c.GetExcludeDirs()->AddItemToTail(0u, "/srv/photos/cache");
    c.GetExcludeDirs()->AddItemToTail(0u, "$RECYCLE.BIN");
    // Misc refuses notifications without an address, so the switch and the address are set
    // together. Otherwise tests that expect Accept to succeed would stop at that warning.
    c.SetSendNotifications(1);
    c.SetDestAddress("ops@example.org");
    c.SetSaveErrorLog(1);
    c.SetErrorLogDirectory("/var/log/cobalith");
    // One pointer serves both triggers, because AddTrigger points it at the new one. The daily
    // trigger becomes row 0, the periodic one row 1.
    QLX_SyncTrigger *t = nullptr;
    c.GetSyncTriggers()->AddTrigger(QLX_TRIGGER_DAILY, &t);
    t->SetTime("02:30");
    c.GetSyncTriggers()->AddTrigger(QLX_TRIGGER_PERIODIC, &t);
    t->SetTimeValue(15);
    // Disabled on purpose: TriggerOperationsActOnTheWorkingCopy shows that a disabled trigger
    // still blocks a second one with the same 15-minute schedule, and that its row starts
    // unticked.
    t->SetEnabled(0);
    QLX_SearchRule *r = nullptr;
    c.GetSearchRules()->AddRule(nullptr, "EXTENSION", &r);
    // Given in lower case. The rule editor later shows "JPG PNG", which NestedRulesAndEditInPlace
    // checks.
    static_cast<QLX_SearchRuleValue *>(r)->SetValues("jpg png", "", 0);
    c.GetSearchRules()->AddRule(nullptr, "SIZE", &r);
    static_cast<QLX_SearchRuleValue *>(r)->SetOperator(QLX_RULE_OP_LT);
    static_cast<QLX_SearchRuleValue *>(r)->SetValues("20", "", 2);
}

} // namespace

// Drives the command editor without a server connection. The usual round trip builds a command,
// lets FillDialog copy it into the tabs, changes widgets, calls Accept for validation or
// UpdateCommand for storing, and then reads the command back. Dialogs and messages that would
// block are answered by a ScriptedPrompt, whose steps must be queued before the call that opens
// the dialog, in the order the dialogs appear. Every test makes its own command or dialog, so none
// depends on another having run.
class QLX_SyncCommandDlgTest : public QObject {
    Q_OBJECT
private slots:
    // The flag columns say whether a widget exists for the type, not whether it is enabled. The
    // last row uses type 7, outside the four known types: it gets the "INV Command" label, none of
    // the optional rows and the basic seven options.
    void TitleTypeLabelAndRowsPerType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("label");
        QTest::addColumn<bool>("host");
        QTest::addColumn<bool>("mode");
        QTest::addColumn<bool>("autoStart");
        QTest::addColumn<bool>("triggers");
        QTest::addColumn<bool>("levels");
        QTest::addColumn<int>("options");
        QTest::newRow("RTF") << 0 << "Real-Time File Synchronization Command" << false << false << true << false
                             << false << 7;
        QTest::newRow("RTD") << 1 << "Real-Time Dir Synchronization Command" << false << true << true << false
                             << true << 7;
        QTest::newRow("FSD") << 2 << "Periodic File Synchronization Command" << false << true << false << true
                             << false << 7;
        QTest::newRow("STS") << 3 << "Server-To-Server Synchronization Command" << true << true << false << true
                             << false << 9;
        QTest::newRow("other") << 7 << "INV Command" << false << false << false << false << false << 7;
    }
    void TitleTypeLabelAndRowsPerType()
    {
        QFETCH(int, type);
        QFETCH(QString, label);
        QLX_SyncCommand c(nullptr);
        c.SetType(static_cast<std::uint32_t>(type));
        // The command has no name, so the title falls back to the fixed text. GeneralStoresPerType
        // covers the other case, where the name becomes the title.
        QLX_SyncCommandDlg dlg(nullptr, nullptr, nullptr, &c);
        dlg.FillDialog(&c);
        QCOMPARE(dlg.windowTitle(), QStringLiteral("Synchronize Directories"));
        QCOMPARE(dlg.GetTypeLabel()->text(), label);
        // All six tabs are present for every type; the type only changes which rows they contain.
        QCOMPARE(dlg.GetTabWidget()->count(), 6);
        const char *captions[] = {"General", "Advanced", "Rules", "Exclude", "Misc", "Options"};
        for (int i = 0; i < 6; i++)
            QCOMPARE(dlg.GetTabWidget()->tabText(i), QString::fromUtf8(captions[i]));
        auto *g = Tab<QLX_SyncCommandTabG>(dlg, "General");
        // A row the type does not use is never built and its getter returns null, so code working
        // on the General tab has to test the pointer first. QTEST compares with the data column
        // named in its second argument.
        QTEST(g->GetHostEdit() != nullptr, "host");
        QTEST(g->GetSyncModeCombo() != nullptr, "mode");
        QTEST(g->GetAutoStartBox() != nullptr, "autoStart");
        // Shares the "autoStart" column because both real-time switches appear for the same types.
        QTEST(g->GetInitialSyncBox() != nullptr, "autoStart");
        QTEST(g->GetTriggersView() != nullptr, "triggers");
        QTEST(Tab<QLX_SyncCommandTabA>(dlg, "Advanced")->GetSyncLevelsBox() != nullptr, "levels");
        QTEST(Tab<QLX_SyncCommandTabO>(dlg, "Options")->GetFlagList()->topLevelItemCount(), "options");
    }

    void GeneralStoresPerType()
    {
        // RTF: no sync mode, so the stored one stays; FSD and STS: the
        // real-time switches become 0.
        for (std::uint32_t type : {0u, 2u, 3u}) {
            QLX_SyncCommand c(nullptr);
            Fill(c, type);
            // Differs from the 3 that Fill sets. For type 0 it must survive without a combo box;
            // for types 2 and 3 it has to pass through the combo and come back unchanged.
            c.SetSyncMode(4);
            c.SetAutoStart(1);
            c.SetInitialSync(1);
            QLX_SyncCommandDlg dlg(nullptr, nullptr, nullptr, &c);
            dlg.FillDialog(&c);
            QCOMPARE(dlg.windowTitle(), QStringLiteral("Nightly Photos"));
            auto *g = Tab<QLX_SyncCommandTabG>(dlg, "General");
            // Storing tidies the path: the double slash, the "." part and the trailing slash all
            // go, so "/srv//photos/./2026/" becomes "/srv/photos/2026".
            g->GetSourceEdit()->setText(QStringLiteral("/srv//photos/./2026/"));
            dlg.UpdateCommand(&c);
            QCOMPARE(QString::fromUtf8(c.GetSourceDirectory()), QStringLiteral("/srv/photos/2026"));
            QCOMPARE(c.GetSyncMode(), 4u);
            QCOMPARE(c.GetAutoStart(), type == 0 ? 1 : 0);
            QCOMPARE(c.GetInitialSync(), type == 0 ? 1 : 0);
        }
    }

    void WholePathsSurviveAndLongerOnesAreRefused()
    {
        // The limit counts UTF-8 bytes and lies between the last two cases: 4095 is still
        // accepted, 4096 is refused.
        struct Case {
            const char *name;
            int length;
            bool accepted;
        } cases[] = {{"300 characters", 300, true}, {"4095 bytes", 4095, true}, {"4096 bytes", 4096, false}};
        for (const Case &k : cases) {
            QLX_SyncCommand c(nullptr);
            Fill(c, QLX_COMMAND_FSD);
            // Grows by two bytes from "/", so its length is odd until truncate cuts it. For 300 it
            // reaches 301 and is cut to end in "d"; for 4095 it fits exactly and ends in "/".
            QByteArray path("/");
            while (path.size() < k.length)
                path += "d/";
            path.truncate(k.length);
            // A trailing slash would be removed when the path is stored, and the final comparison
            // would then fail by one byte. Only the 4095 case needs this.
            if (path.endsWith('/'))
                path[path.size() - 1] = 'x';
            // The too long path is not put into the command; it goes straight into the edit field
            // below, so that Accept is what has to refuse it.
            if (k.length <= 4095)
                c.SetDestDirectory(path.constData());
            QLX_SyncCommandDlg dlg(nullptr, nullptr, nullptr, &c);
            dlg.FillDialog(&c);
            auto *g = Tab<QLX_SyncCommandTabG>(dlg, "General");
            if (k.length > 4095) {
                // QLineEdit cuts text at its maximum length. Without raising it, the field could
                // shorten the path and the refusal would not be reached.
                g->GetDestEdit()->setMaxLength(32767); // as typed in by other means
                g->GetDestEdit()->setText(QString::fromUtf8(path));
            }
            QCOMPARE(g->GetDestEdit()->text().toUtf8(), path);
            ScriptedPrompt answers;
        guitest::ScopedPrompt use(&answers);
            dlg.Accept();
            QCOMPARE(dlg.result() == QDialog::Accepted, k.accepted);
            if (!k.accepted) {
                QCOMPARE(answers.Texts(),
                         QStringList{QStringLiteral("The destination directory is too long (at most 4095 bytes).")});
                continue;
            }
            dlg.UpdateCommand(&c);
            QCOMPARE(QByteArray(c.GetDestDirectory()), path);
        }
    }

    // The paths are read on the server: a relative one is refused, not made
    // absolute against the client's working directory.
    void RelativePathsAreRefused()
    {
        // Each refused row has one bad path only, so exactly one message is expected. "~/data"
        // counts as relative because "~" is not expanded, and "backup/../b" is not resolved first.
        // The last row shows that a "." inside an absolute path is fine and is dropped on storing.
        struct Case {
            const char *source, *dest, *refusal;
        } cases[] = {
            {"data", "/backup", "The source directory cannot be used: path is not absolute."},
            {"~/data", "/backup", "The source directory cannot be used: path is not absolute."},
            {"/srv/data", "./backup", "The destination directory cannot be used: path is not absolute."},
            {"/srv/data", "backup/../b", "The destination directory cannot be used: path is not absolute."},
            {"/srv/./data", "/backup", nullptr},
        };
        for (const Case &k : cases) {
            QLX_SyncCommand c(nullptr);
            Fill(c, QLX_COMMAND_FSD);
            QLX_SyncCommandDlg dlg(nullptr, nullptr, nullptr, &c);
            dlg.FillDialog(&c);
            auto *g = Tab<QLX_SyncCommandTabG>(dlg, "General");
            g->GetSourceEdit()->setText(QString::fromUtf8(k.source));
            g->GetDestEdit()->setText(QString::fromUtf8(k.dest));
            ScriptedPrompt answers;
            guitest::ScopedPrompt use(&answers);
            dlg.Accept();
            if (k.refusal) {
                // A QDialog's result is 0 until it is accepted, so this shows that Accept returned
                // without closing the dialog as accepted.
                QCOMPARE(dlg.result(), 0);
                QCOMPARE(answers.Texts(), QStringList{QString::fromUtf8(k.refusal)});
                continue;
            }
            QCOMPARE(dlg.result(), int(QDialog::Accepted));
            dlg.UpdateCommand(&c);
            QCOMPARE(QByteArray(c.GetSourceDirectory()), QByteArray("/srv/data"));
        }
    }

    // Each Accept stops at the first refusal, so four calls give four messages. Mending one field
    // at a time reveals the order: source, then host, both on General, then the mail address and
    // the pre-sync command on Misc.
    void GeneralValidatesBeforeMisc()
    {
        QLX_SyncCommand c(nullptr);
        Fill(c, QLX_COMMAND_STS);
        c.SetSourceDirectory("");
        // Empty from the start, yet not reported until General passes. That delay is what proves
        // General is checked before Misc.
        c.SetDestAddress("");
        QLX_SyncCommandDlg dlg(nullptr, nullptr, nullptr, &c);
        dlg.FillDialog(&c);
        ScriptedPrompt answers;
        // Declared after the prompt it points to, so it is destroyed first and does not outlive
        // it.
        guitest::ScopedPrompt use(&answers);
        dlg.Accept();
        auto *g = Tab<QLX_SyncCommandTabG>(dlg, "General");
        g->GetSourceEdit()->setText(QStringLiteral("/srv/a"));
        g->GetHostEdit()->clear();
        dlg.Accept();
        g->GetHostEdit()->setText(QStringLiteral("   "));
        dlg.Accept(); // blanks pass; Misc then refuses
        auto *m = Tab<QLX_SyncCommandTabM>(dlg, "Misc");
        m->GetEdit(QLX_SyncCommandTabM::ROW_ERROR_MAIL)->setText(QStringLiteral("a@b"));
        // Fill gives no pre-sync command, so ticking the box alone is enough for a refusal.
        m->GetBox(QLX_SyncCommandTabM::ROW_PRE_ACTION)->setChecked(true);
        dlg.Accept();
        QCOMPARE(answers.Texts(),
                 (QStringList{QStringLiteral("Please, specify a source directory."),
                              QStringLiteral("Please, specify a destination host name or IP address."),
                              QStringLiteral("Please, specify an E-Mail address to send error notifications to."),
                              QStringLiteral("Please, specify a pre-sync action command to execute.")}));
        // The titles differ by tab: General reports under "Message", Misc under "Warning".
        QCOMPARE(answers.Titles(), (QStringList{"Message", "Message", "Warning", "Warning"}));
        QCOMPARE(dlg.result(), 0);
    }

    // "stored" is the mask before editing, "ticked" the boxes set by hand, "expected" the mask
    // after storing. Offered bits follow their boxes; of the rest, some are kept and others
    // removed, depending on the type.
    void CopyOptionBitsPerType_data()
    {
        QTest::addColumn<int>("type");
        QTest::addColumn<quint32>("stored");
        QTest::addColumn<quint32>("ticked");
        QTest::addColumn<quint32>("expected");
        // 0x4 (times) and 0x1000/0x2000 (skip) are not offered here: kept.
        QTest::newRow("FSD keeps unoffered, clears block bits")
            << 2 << quint32(0x4 | 0x1000 | 0x8000 | 0x10000 | 0x1) << quint32(0x2 | 0x80) << quint32(0x4 | 0x1000 | 0x2 | 0x80);
        // 0x2000 is kept without a box, 0x80 and 0x20000 disappear, and the two ticked bits are
        // added, which gives 0xA100.
        QTest::newRow("STS clears file verify, keeps skip")
            << 3 << quint32(0x80 | 0x2000 | 0x20000) << quint32(0x8000 | 0x100) << quint32(0x2000 | 0x8000 | 0x100);
        // With nothing ticked, every offered bit is cleared and only 0x4 remains, since this
        // dialog has no box for it.
        QTest::newRow("RTF unticks everything offered")
            << 0 << quint32(0x1 | 0x2 | 0x8 | 0x20 | 0x100 | 0x800 | 0x80 | 0x4) << quint32(0) << quint32(0x4);
        // 0x40000000 is dropped even though no box stands for it: being absent from the list is
        // not enough for a bit to be kept.
        QTest::newRow("RTD drops unknown bits") << 1 << quint32(0x40000000 | 0x800) << quint32(0x800) << quint32(0x800);
    }
    void CopyOptionBitsPerType()
    {
        QFETCH(int, type);
        QFETCH(quint32, stored);
        QFETCH(quint32, ticked);
        QFETCH(quint32, expected);
        QLX_SyncCommand c(nullptr);
        c.SetType(static_cast<std::uint32_t>(type));
        c.SetCopyMetaData(stored);
        QLX_SyncCommandDlg dlg(nullptr, nullptr, nullptr, &c);
        dlg.FillDialog(&c);
        QTreeWidget *list = Tab<QLX_SyncCommandTabO>(dlg, "Options")->GetFlagList();
        // Each row carries its bit as user data in column 0. The initial tick is compared with the
        // stored mask before it is overwritten, so one pass checks both loading and editing.
        for (int i = 0; i < list->topLevelItemCount(); i++) {
            QTreeWidgetItem *row = list->topLevelItem(i);
            const auto bit = static_cast<quint32>(row->data(0, Qt::UserRole).toULongLong());
            QCOMPARE(row->checkState(0) == Qt::Checked, (stored & bit) != 0);
            row->setCheckState(0, (ticked & bit) ? Qt::Checked : Qt::Unchecked);
        }
        dlg.UpdateCommand(&c);
        QCOMPARE(quint32(c.GetCopyMetaData()), expected);
    }

    void AdvancedClampsAndKeepsLevels()
    {
        QLX_SyncCommand c(nullptr);
        c.SetType(QLX_COMMAND_RTD);
        // 0 and 40 lie outside the range of 1 to 32. The boxes show the nearest limit, and saving
        // writes that limit back even though nobody touched them.
        c.SetSyncWorkers(0);
        c.SetScanWorkers(40);
        c.SetPerfMode(2);
        QCOMPARE(c.GetSyncLevels(), QLX_SYNC_LEVELS_ALL);
        {
            QLX_SyncCommandDlg dlg(nullptr, nullptr, nullptr, &c);
            dlg.FillDialog(&c);
            auto *a = Tab<QLX_SyncCommandTabA>(dlg, "Advanced");
            QCOMPARE(a->GetSyncWorkersBox()->value(), 1);
            QCOMPARE(a->GetScanWorkersBox()->value(), 32);
            // The box can show the "all levels" value only as 4. Saving must not take that for a
            // choice, so the stored value changes only after the box has been edited.
            QCOMPARE(a->GetSyncLevelsBox()->value(), 4);
            QCOMPARE(a->GetPerfModeCombo()->currentText(), QStringLiteral("Low Speed"));
            dlg.UpdateCommand(&c);
        }
        QCOMPARE(c.GetSyncWorkers(), 1u);
        QCOMPARE(c.GetScanWorkers(), 32u);
        QCOMPARE(c.GetSyncLevels(), QLX_SYNC_LEVELS_ALL); // untouched: not cut to 4
        // A fresh dialog on the same command, so the box starts untouched at 4 again and setting 2
        // is a real change.
        QLX_SyncCommandDlg dlg(nullptr, nullptr, nullptr, &c);
        dlg.FillDialog(&c);
        Tab<QLX_SyncCommandTabA>(dlg, "Advanced")->GetSyncLevelsBox()->setValue(2);
        dlg.UpdateCommand(&c);
        QCOMPARE(c.GetSyncLevels(), 2u);
    }

    void ExcludeEntries()
    {
        QLX_SyncCommand c(nullptr);
        Fill(c, QLX_COMMAND_FSD);
        QLX_SyncCommandDlg dlg(nullptr, nullptr, nullptr, &c);
        dlg.FillDialog(&c);
        auto *e = Tab<QLX_SyncCommandTabE>(dlg, "Exclude");
        ScriptedPrompt answers;
        guitest::ScopedPrompt use(&answers);
        // Queues one step that types the text into the input dialog and accepts it. The text is
        // captured by value because the step runs later, when AddExcludeDir opens the dialog.
        auto type = [&answers](const QString &text) {
            answers.Script.append([text](QDialog *w) {
                auto *in = qobject_cast<QLX_InputDlg *>(w);
                in->GetEdit()->setText(text);
                in->accept();
            });
        };
        // 4005 characters, to show that a long entry reaches the command uncut.
        const QString longEntry = QStringLiteral("/srv/") + QString(4000, QLatin1Char('x'));
        type(QStringLiteral("/SRV/PHOTOS/CACHE")); // another case: accepted
        type(QStringLiteral("/srv/photos/cache")); // the same text: refused
        type(longEntry);
        for (int i = 0; i < 3; i++)
            e->AddExcludeDir();
        QCOMPARE(answers.Texts(), QStringList{QStringLiteral("The specified exclude directory already exists.")});
        QTreeWidget *list = e->GetList();
        // Two entries from Fill plus two accepted ones; the duplicate added no row.
        QCOMPARE(list->topLevelItemCount(), 4);
        list->topLevelItem(0)->setSelected(true);
        e->DeleteExcludeDir();
        dlg.UpdateCommand(&c);
        QStringList stored;
        for (auto *item = c.GetExcludeDirs()->GetHead(); item; item = item->GetNext())
            stored << QString::fromUtf8(item->GetName());
        QCOMPARE(stored, (QStringList{"$RECYCLE.BIN", "/SRV/PHOTOS/CACHE", longEntry}));
    }

    void RuleKindsComeFromTheRuleTable()
    {
        QLX_SearchRuleDlg dlg(nullptr, "Add Rule", nullptr, 0);
        QStringList kinds, expected;
        for (int i = 0; i < dlg.GetKindCombo()->count(); i++)
            kinds << dlg.GetKindCombo()->itemText(i);
        // The expected kinds are read from the factory's own table in its order, so a kind added
        // there must appear in the dialog too. Nested lists are left out because they are made
        // through AddNestedRules instead.
        QLX_SearchRuleFactory factory(1);
        for (auto *item = factory.GetRuleList()->GetHead(); item; item = item->GetNext())
            if (item->GetItem()->RuleType != QLX_RULE_NESTED)
                expected << QString::fromUtf8(QLX_SearchRule::GetRuleTypeMenuName(item->GetItem()->RuleType));
        QCOMPARE(kinds, expected);
        // The size kind offers exactly the operators its class accepts.
        dlg.GetKindCombo()->setCurrentIndex(dlg.GetKindCombo()->findData(uint(QLX_RULE_FILE_SIZE)));
        QStringList ops;
        for (int i = 0; i < dlg.GetOperatorCombo()->count(); i++)
            ops << dlg.GetOperatorCombo()->itemText(i);
        QStringList sizeOps;
        // The loop ends at QLX_RULE_OP_WILDCARD, so an operator with a higher value would not be
        // covered here.
        for (std::uint32_t op = 0; op <= QLX_RULE_OP_WILDCARD; op++)
            if (QLX_SearchRuleFactory::IsOperatorOfType(QLX_RULE_FILE_SIZE, op))
                sizeOps << QString::fromUtf8(QLX_SearchRule::GetOpDescriptor(op));
        QCOMPARE(ops, sizeOps);
        QCOMPARE(dlg.GetUnitsCombo()->count(), 4);
    }

    void RulesEditedThroughTheEditorAreStoredOnSave()
    {
        QLX_SyncCommand c(nullptr);
        Fill(c, QLX_COMMAND_FSD);
        QLX_SyncCommandDlg dlg(nullptr, nullptr, nullptr, &c);
        dlg.FillDialog(&c);
        QLX_SearchRules *editor = Tab<QLX_SyncCommandTabR>(dlg, "Rules")->GetEditor();
        QCOMPARE(editor->GetTree()->topLevelItemCount(), 2);
        ScriptedPrompt answers;
        guitest::ScopedPrompt use(&answers);
        // Builds a step that fills in the rule dialog. The kind is chosen first because the
        // operators on offer depend on it. Only the pointer to the pattern is captured, which is
        // fine for the string literals passed in.
        auto name = [](const char *pattern) {
            return [pattern](QDialog *w) {
                auto *r = qobject_cast<QLX_SearchRuleDlg *>(w);
                r->GetKindCombo()->setCurrentIndex(r->GetKindCombo()->findData(uint(QLX_RULE_FILE_NAME)));
                r->GetOperatorCombo()->setCurrentIndex(r->GetOperatorCombo()->findData(uint(QLX_RULE_OP_BW)));
                r->GetValueEdit()->setEditText(QString::fromUtf8(pattern));
                r->Accept();
            };
        };
        answers.Script.append(name("")); // an empty pattern: the rule's own refusal
        answers.Script.append(name("IMG_"));
        editor->AddRule();
        editor->AddRule();
        QCOMPARE(answers.Texts().size(), 1);
        // The editor works on its own copy of the rules: one has been added by now, but the
        // command keeps its two until UpdateCommand.
        QCOMPARE(c.GetSearchRules()->GetRuleCount(), 2u); // nothing stored yet
        editor->GetTree()->setCurrentItem(editor->GetTree()->topLevelItem(0));
        editor->DeleteRule();
        dlg.UpdateCommand(&c);
        // Two rules, plus one added, minus one deleted, is two again. The count alone proves
        // little, so the last rule's description is checked as well.
        QCOMPARE(c.GetSearchRules()->GetRuleCount(), 2u);
        char text[512];
        c.GetSearchRules()->GetRuleList()->GetTail()->GetItem()->BuildDescription(nullptr, text, sizeof text);
        QVERIFY2(QByteArray(text).contains("IMG_"), text);
    }

    void NestedRulesAndEditInPlace()
    {
        QLX_SyncCommand c(nullptr);
        Fill(c, QLX_COMMAND_FSD);
        QLX_SyncCommandDlg dlg(nullptr, nullptr, nullptr, &c);
        dlg.FillDialog(&c);
        QLX_SearchRules *editor = Tab<QLX_SyncCommandTabR>(dlg, "Rules")->GetEditor();
        QTreeWidget *tree = editor->GetTree();
        ScriptedPrompt answers;
        guitest::ScopedPrompt use(&answers);
        // A nested OR list, and a rule added while it is selected goes into it.
        answers.Script.append([](QDialog *w) {
            // A nested list has no kind to choose, so its dialog has no kind combo. The logic
            // combo is then found by position, as the first QComboBox among the children.
            auto *r = qobject_cast<QLX_SearchRuleDlg *>(w);
            QVERIFY(!r->GetKindCombo());
            r->findChildren<QComboBox *>().at(0)->setCurrentIndex(1); // Any Rule May Match (OR)
            r->Accept();
        });
        answers.Script.append([](QDialog *w) {
            auto *r = qobject_cast<QLX_SearchRuleDlg *>(w);
            r->GetKindCombo()->setCurrentIndex(r->GetKindCombo()->findData(uint(QLX_RULE_FILE_NAME)));
            r->GetOperatorCombo()->setCurrentIndex(r->GetOperatorCombo()->findData(uint(QLX_RULE_OP_WILDCARD)));
            r->GetValueEdit()->setEditText(QStringLiteral("*.raw"));
            guitest::SaveScreenshot(r, "command_rule_editor");
            r->Accept();
        });
        editor->AddNestedRules();
        QCOMPARE(tree->topLevelItemCount(), 3);
        // The selection decides where AddRule puts the new rule: with the nested list current, it
        // becomes its child and not a fourth top-level row.
        tree->setCurrentItem(tree->topLevelItem(2));
        editor->AddRule();
        QCOMPARE(tree->topLevelItem(2)->childCount(), 1);
        // Editing the first rule keeps its place and id.
        QLX_SearchRule *first = c.GetSearchRules()->GetRuleList()->GetHead()->GetItem();
        // The number is copied before the edit, and the first rule is fetched again after
        // UpdateCommand, so the check does not rely on the old pointer staying valid.
        const std::uint32_t id = first->GetRuleId();
        answers.Script.append([](QDialog *w) {
            auto *r = qobject_cast<QLX_SearchRuleDlg *>(w);
            QCOMPARE(r->GetValueEdit()->currentText(), QStringLiteral("JPG PNG"));
            r->GetValueEdit()->setEditText(QStringLiteral("tif"));
            r->Accept();
        });
        tree->setCurrentItem(tree->topLevelItem(0));
        editor->EditRule();
        QVERIFY(answers.Messages.isEmpty());
        dlg.UpdateCommand(&c);
        QLX_SearchRuleList *rules = c.GetSearchRules();
        // Counts the top level only: extension, size and the nested list. The "*.raw" rule is
        // counted by the nested list itself.
        QCOMPARE(rules->GetRuleCount(), 3u);
        auto *head = rules->GetRuleList()->GetHead()->GetItem();
        QCOMPARE(head->GetRuleId(), id);
        char text[512];
        head->BuildDescription(nullptr, text, sizeof text);
        QVERIFY2(QByteArray(text).contains("TIF"), text);
        auto *nested = dynamic_cast<QLX_SearchRuleList *>(rules->GetRuleList()->GetTail()->GetItem());
        QVERIFY(nested);
        // 0 is the stored logic of an OR list, although OR is index 1 in the combo; the two
        // numbers must not be mixed up.
        QCOMPARE(nested->GetRuleLogic(), 0u);
        QCOMPARE(nested->GetRuleCount(), 1u);
    }

    void TriggerOperationsActOnTheWorkingCopy()
    {
        QLX_SyncCommand c(nullptr);
        Fill(c, QLX_COMMAND_FSD);
        QLX_SyncCommandDlg dlg(nullptr, nullptr, nullptr, &c);
        dlg.FillDialog(&c);
        auto *g = Tab<QLX_SyncCommandTabG>(dlg, "General");
        QTreeWidget *view = reinterpret_cast<QTreeWidget *>(g->GetTriggersView());
        QCOMPARE(view->topLevelItemCount(), 2);
        QCOMPARE(view->topLevelItem(1)->checkState(0), Qt::Unchecked);
        ScriptedPrompt answers;
        guitest::ScopedPrompt use(&answers);
        // Index 0 of the type combo is the periodic trigger. It is selected before GetView is
        // called, because the view must be the periodic one for the cast to succeed.
        auto periodic = [](int minutes) {
            return [minutes](QDialog *w) {
                auto *t = qobject_cast<QLX_SyncTriggerDlg *>(w);
                t->GetTypeCombo()->setCurrentIndex(0);
                qobject_cast<QLX_SyncTriggerViewPeriodic *>(t->GetView())->GetValueBox()->setValue(minutes);
                t->Accept();
            };
        };
        answers.Script.append(periodic(15)); // the disabled trigger's schedule
        answers.Script.append(periodic(30));
        g->AddTrigger();
        g->AddTrigger();
        QCOMPARE(answers.Texts(), QStringList{QStringLiteral("An identical periodic job trigger already exists.")});
        // Unlike rules, triggers are changed in the command at once: the count is 3 (two from Fill
        // plus the 30-minute one) before any UpdateCommand.
        QCOMPARE(c.GetSyncTriggers()->Count(), 3u);
        // Editing the new one into the schedule of the first is refused;
        // editing it without a change is accepted.
        view->setCurrentItem(view->topLevelItem(2));
        answers.Script.append(periodic(15));
        answers.Script.append(periodic(30));
        g->EditTrigger();
        g->EditTrigger();
        // One refusal from adding and one from editing. Saving the trigger with its own 30 minutes
        // raises none, so a trigger is not compared with itself.
        QCOMPARE(answers.Texts().size(), 2);
        QCOMPARE(view->topLevelItem(2)->text(1), QStringLiteral("Every 30 Minutes"));
        // Enabled boxes reach the triggers only when the tab stores.
        view->topLevelItem(1)->setCheckState(0, Qt::Checked);
        view->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
        dlg.UpdateCommand(&c);
        QStringList enabled;
        for (auto *item = c.GetSyncTriggers()->GetHead(); item; item = item->GetNext())
            enabled << QString::number(item->GetItem()->IsEnabled());
        // The new trigger is enabled although nothing here set it, so that is its starting state.
        QCOMPARE(enabled, (QStringList{"0", "1", "1"}));
        view->setCurrentItem(view->topLevelItem(0));
        g->DeleteTrigger();
        QCOMPARE(c.GetSyncTriggers()->Count(), 2u);
        g->DeleteAllTriggers();
        QCOMPARE(c.GetSyncTriggers()->Count(), 0u);
        QCOMPARE(view->topLevelItemCount(), 0);
    }

    void ScreenshotsOfEveryTab()
    {
        // "tab" is the index in the caption order checked in TitleTypeLabelAndRowsPerType, so
        // moving a tab means changing these numbers too.
        struct Shot {
            std::uint32_t type;
            int tab;
            const char *file;
        } shots[] = {
            {2, 0, "general_fsd"}, {3, 0, "general_sts"}, {0, 0, "general_rtf"}, {1, 1, "advanced_rtd"},
            {2, 2, "rules"},       {2, 3, "exclude"},     {2, 4, "misc"},        {3, 5, "options_sts"},
            {2, 5, "options_fsd"},
        };
        for (const Shot &s : shots) {
            QLX_SyncCommand c(nullptr);
            Fill(c, s.type);
            QLX_SyncCommandDlg dlg(nullptr, nullptr, nullptr, &c);
            dlg.FillDialog(&c);
            dlg.GetTabWidget()->setCurrentIndex(s.tab);
            dlg.show();
            // The window must be exposed before it is captured, or the picture may be taken before
            // anything is painted.
            QVERIFY(QTest::qWaitForWindowExposed(&dlg));
            QVERIFY(!guitest::SaveScreenshot(&dlg, QStringLiteral("command_%1").arg(QString::fromUtf8(s.file))).isEmpty());
        }
    }
};

// The .moc include has to stay below the class, because a Q_OBJECT class defined in a .cpp file
// gets its generated code through it.
GUI_TEST(QLX_SyncCommandDlgTest);
#include "QLX_SyncCommandDlgTest.moc"

/*
 * Runs the steps of a game folder's transaction in order, each begun only when the one before gave
 * Done, so the first other outcome is what the caller gets. All steps share one FolderTransaction,
 * which openTransaction must set up first. After prepareTransaction comes the commit or the roll
 * back, and closeTransaction comes last, leaving the transaction as openTransaction made it.
 */
#include "extract/folder_transaction.h"

#include <cstdlib>
#include <cstring>

#include "extract/backup_removal.h"
#include "extract/folder_guard.h"
#include "extract/folder_lock.h"
#include "extract/held_folders.h"
#include "extract/journal_records.h"
#include "extract/patch_journal.h"
#include "extract/patch_targets.h"
#include "extract/run_record.h"
#include "extract/transaction_log.h"

// Every outcome without a case of its own, such as Locked, Link or NoRoom, ends as WriteFailed.
RunEnd runEndOf(TransactionOutcome outcome) {
    switch (outcome) {
    case TransactionOutcome::Done:
        return RunEnd::Completed;
    case TransactionOutcome::Stopped:
        return RunEnd::Cancelled;
    case TransactionOutcome::Damaged:
        return RunEnd::Damaged;
    default:
        return RunEnd::WriteFailed;
    }
}

// Zero bytes stand for null handles and empty lists, but BackupRoot needs NoFolder, since index 0
// is the game folder.
void openTransaction(FolderTransaction& transaction, const char16_t* folder) {
    std::memset(&transaction, 0, sizeof transaction);
    transaction.Folder = folder;
    transaction.BackupRoot = NoFolder;
}

TransactionOutcome prepareTransaction(FolderTransaction& transaction, EntryHeaders& headers,
                                      StopTest stopRequested) {
    // The folder is this run's alone from here to the process's end: a second copy
    // changes nothing, and nothing undoes a run that still goes on.
    switch (takeFolderLock(transaction.Folder, &transaction.Lock)) {
    case FolderLocking::Taken:
        break;
    case FolderLocking::Held:
        logCauseText("another copy is patching this folder");
        return TransactionOutcome::Locked;
    default:
        logCauseError("the folder's lock could not be made: error ");
        return TransactionOutcome::Locked;
    }
    // The order matters: recovery works through the held game folder, and the targets are listed
    // and looked for only after it, when an earlier run's leftovers have been dealt with.
    TransactionOutcome outcome = holdGameFolder(transaction);
    if (outcome == TransactionOutcome::Done) {
        outcome = recoverEarlierRun(transaction);
    }
    if (outcome == TransactionOutcome::Done) {
        outcome = listTargets(transaction, headers, stopRequested);
    }
    // No folder on the way may be a link, nor become one before the run ends.
    if (outcome == TransactionOutcome::Done) {
        outcome = holdTargetFolders(transaction, stopRequested);
    }
    if (outcome == TransactionOutcome::Done) {
        outcome = roomForTargets(transaction);
    }
    if (outcome == TransactionOutcome::Done) {
        outcome = setOldFilesAside(transaction, stopRequested);
    }
    return outcome;
}

// If a held folder is no longer where its name says, commitRun is not called, and the outcome goes
// back to the caller.
TransactionOutcome commitTransaction(FolderTransaction& transaction) {
    TransactionOutcome outcome = checkHeldFolders(transaction);
    return outcome == TransactionOutcome::Done ? commitRun(transaction) : outcome;
}

TransactionOutcome rollBackTransaction(FolderTransaction& transaction) {
    return rollBack(transaction);
}

void releaseTransaction(FolderTransaction& transaction) {
    releaseHeldFolders(transaction, true);
}

void removeBackup(FolderTransaction& transaction) {
    std::uint32_t tag = transaction.Journal.Tag;
    if (removeBackupOf(transaction, tag)) {
        // The record goes only after the whole backup has, and only if it is settled and bears
        // this run's tag; otherwise it stays.
        RunRecord record = {};
        if (readRunRecord(transaction.Folder, &record) == RecordReading::Found &&
            record.Stage == RunStage::Settled && record.Tag == tag) {
            removeRunRecord(transaction.Folder);
        }
    }
    releaseHeldFolders(transaction, false);
}

void closeTransaction(FolderTransaction& transaction) {
    // This reads Folders, so it comes before the array is freed.
    releaseHeldFolders(transaction, false);
    if (transaction.Journal.File != nullptr) {
        platform::CloseHandle(transaction.Journal.File);
        transaction.Journal.File = nullptr;
    }
    for (std::uint32_t i = 0; i < transaction.WayCount; ++i) {
        platform::CloseHandle(transaction.Way[i]);
    }
    std::free(transaction.Folders);
    releaseJournal(transaction.Journal);
    releaseFolderLock(&transaction.Lock);
    // Saved first, because openTransaction clears the structure that holds it.
    const char16_t* folder = transaction.Folder;
    openTransaction(transaction, folder);
}

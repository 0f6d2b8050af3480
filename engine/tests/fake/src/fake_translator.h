// What every translator object of the fake translator library shares:
// the library's name, its record in the fake store, and the base class of
// its objects (name, number, store, message queues, call log, injected
// failures). Included by each source of the library, which is built
// several times: FAKE_LIBRARY names the build.
//
// Invariant: every operation of an object starts with Enter, which logs
// it, empties the message queues and gives an injected failure's result;
// an object finds its store again after the store's records were dropped.
#pragma once

#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "fakestore/fakestore.h"
#include "qsutil/lasterror.h"

#ifndef FAKE_LIBRARY
#error FAKE_LIBRARY names the library
#endif

namespace faketrans {

using fakestore::Failure;
using fakestore::Store;
using fakestore::Value;

constexpr const char* kLibrary = FAKE_LIBRARY;

inline fakestore::Library& ThisLibrary() { return fakestore::GetLibrary(kLibrary); }

inline std::optional<std::string> Optional(const char* text) {
    return text ? std::optional<std::string>(text) : std::nullopt;
}

// What every object of this library shares: its name, number, store and
// message queues, the call log, the injected failures, and the operations
// of every translator object.
template <class Base>
class FakeTranslator : public CRTransForwarders<Base> {
    using Forwarders = CRTransForwarders<Base>;

public:
    using Forwarders::GetAppInfo;
    using Forwarders::Open;

    explicit FakeTranslator(std::string name) : m_name(std::move(name)), m_number(fakestore::NextObjectNumber()) {
        Log("GetTranslatorObject");
    }
    ~FakeTranslator() override { Log("~"); }

    // An injected result comes after the flags were written.
    RRETURNCODE GetAppProperties(uint32_t& flags) override {
        const auto injected = Enter("GetAppProperties");
        if (Data().writeProperties) flags = Data().properties;
        return injected ? *injected : Data().propertiesResult;
    }
    RRETURNCODE GetAppInfo(int bChange, CRTransParam* param, CString& selection, CString& subSelection,
                           CString& displayName) override {
        Data().lastParam = param;
        if (Data().onGetAppInfo) Data().onGetAppInfo(param);
        return Forwarders::GetAppInfo(bChange, param, selection, subSelection, displayName);
    }
    RRETURNCODE GetAppInfo(int bChange, uint32_t appType, RACCESSMODE accessMode, RUPDATEMODE updateMode,
                           CString& selection, CString& subSelection, CString& displayName, void* context) override {
        if (auto injected = Enter("GetAppInfo", bChange)) return *injected;
        Data().appInfoCalls.push_back({bChange, appType, accessMode, updateMode, selection.GetString(),
                                       subSelection.GetString(), context == &ThisLibrary()});
        if (Data().returnSelection) selection = Data().returnSelection->c_str();
        if (Data().returnSubSelection) subSelection = Data().returnSubSelection->c_str();
        if (Data().returnDisplayName) displayName = Data().returnDisplayName->c_str();
        return Data().appInfoResult;
    }
    RRETURNCODE Open(int mode, tagRAPPINFO* appInfo, int maxRecords, CRTransParam* param) override {
        Data().lastParam = param;
        if (Data().forceFullSyncOnOpen && param) param->ForceFullSync();
        if (Data().onOpen) Data().onOpen(mode, param);
        return Forwarders::Open(mode, appInfo, maxRecords, param);
    }
    RRETURNCODE Open(int mode, RACCESSMODE accessMode, RUPDATEMODE updateMode, int firstRecordInfo,
                     tagRAPPINFO* appInfo, int maxRecords, PFNUPDATESTATUSINFO statusProc, PFNSETAVIMODE aviModeProc,
                     PFNISTRANFERABORTED abortProc, void* context) override {
        if (auto injected = Enter("Open", mode)) {
            Log("OpenFailed", mode);
            return *injected;
        }
        fakestore::OpenInfo info;
        info.mode = mode;
        info.accessMode = accessMode;
        info.updateMode = updateMode;
        info.firstRecordInfo = firstRecordInfo;
        info.maxRecords = maxRecords;
        if (appInfo) {
            info.selection = Optional(appInfo->Selection);
            info.subSelection = Optional(appInfo->SubSelection);
        }
        info.procsGiven = statusProc && aviModeProc && abortProc;
        info.contextOk = context == &ThisLibrary();
        Data().opens.push_back(info);
        Log("Open", mode);
        return RRET_SUCCESS;
    }
    RRETURNCODE Close(int mode) override {
        if (auto injected = Enter("Close", mode)) return *injected;
        return RRET_SUCCESS;
    }
    RRETURNCODE DoSpecialProcessing() override {
        if (auto injected = Enter("DoSpecialProcessing")) return *injected;
        return Data().specialResult;
    }
    RRETURNCODE GetFirstErrorMessage(CString& text) override { return Message(m_errors, m_nextError, true, text); }
    RRETURNCODE GetNextErrorMessage(CString& text) override { return Message(m_errors, m_nextError, false, text); }
    RRETURNCODE GetFirstWarningMessage(CString& text) override {
        return Message(m_warnings, m_nextWarning, true, text);
    }
    RRETURNCODE GetNextWarningMessage(CString& text) override {
        return Message(m_warnings, m_nextWarning, false, text);
    }

protected:
    // The store, found again after a Reset (which drops records too).
    Store& Data() const {
        if (!m_store || m_storeAt != m_dropped) {
            m_store = &fakestore::GetStore(m_name);
            m_storeAt = m_dropped;
        }
        return *m_store;
    }
    // fakestore::RecordsDropped(), read without a call.
    uint64_t Dropped() const { return m_dropped; }
    const std::string& Name() const { return m_name; }

    void Log(std::string_view op, int arg = 0, std::string_view text = {}) const {
        if (fakestore::CallLogOn()) LogAlways(op, arg, text);
    }

    // Starts an operation: logs it and empties the message queues; an
    // injected failure queues its text and gives its result. Small enough
    // to be inlined into each operation: the listing calls three of them
    // at every record.
    [[gnu::always_inline]] std::optional<RRETURNCODE> Enter(std::string_view op, int arg = 0,
                                                            std::string_view text = {}) {
        fakestore::CountMoment();
        if (op != "Open") Log(op, arg, text);
        if (!m_errors.empty() || !m_warnings.empty()) ClearMessages();
        Store& data = Data();
        if (data.failures.empty()) return std::nullopt;
        return Injected(data, op);
    }

    // One write of a batch ("BatchWrite"): logged like a call, with an
    // injected failure's text queued beside those of the batch's earlier
    // writes.
    std::optional<RRETURNCODE> EnterWrite(const std::string& id) {
        Log("BatchWrite", 0, id);
        Store& data = Data();
        Failure* failure = data.failures.empty() ? nullptr : data.Inject("BatchWrite");
        if (!failure) return std::nullopt;
        if (!failure->message.empty()) m_errors.push_back(failure->message);
        return failure->result;
    }

    RRETURNCODE Error(const std::string& message) {
        m_errors.push_back(message);
        return RRET_FAILURE;
    }
    void Warning(const std::string& message) { m_warnings.push_back(message); }

private:
    [[gnu::noinline]] void LogAlways(std::string_view op, int arg, std::string_view text) const {
        fakestore::LogCall({kLibrary, m_name, m_number, std::string(op), arg, std::string(text)});
    }
    [[gnu::noinline]] void ClearMessages() {
        m_errors.clear();
        m_warnings.clear();
    }
    // The injected failure of this call of the operation, if any.
    [[gnu::noinline]] std::optional<RRETURNCODE> Injected(Store& data, std::string_view op) {
        Failure* failure = data.Inject(std::string(op));
        if (!failure) return std::nullopt;
        if (!failure->message.empty()) m_errors.push_back(failure->message);
        if (failure->errorNumber) SetLastQuenError(failure->errorNumber);
        return failure->result;
    }

    static RRETURNCODE Message(std::deque<std::string>& queue, size_t& next, bool first, CString& text) {
        if (first) next = 0;
        if (next >= queue.size()) return RRET_NOTHING_DONE;
        text = queue[next++].c_str();
        return RRET_SUCCESS;
    }

    std::string m_name;
    mutable Store* m_store = nullptr;
    mutable uint64_t m_storeAt = 0;
    const uint64_t& m_dropped = fakestore::RecordsDroppedCounter();
    int m_number;
    std::deque<std::string> m_errors;
    std::deque<std::string> m_warnings;
    size_t m_nextError = 0;
    size_t m_nextWarning = 0;
};

// The objects of the library's two kinds of application.
CRTranslator* NewRecTranslator(std::string name);
CRTranslator* NewFileTranslator(std::string name);

}  // namespace faketrans

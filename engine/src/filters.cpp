// Record and file filters of an application: kept by the engine and handed
// to the translator before it reads.

#include <new>
#include <type_traits>

#include "qssync/errors.h"
#include "steps.h"
#include "working.h"

namespace {

using qssync::Text;

// What differs between the three kinds of record filter.
template <class Filter>
struct FilterKind;

// Each specialization ties a filter struct to its list in the application record, its translator
// call, its error number and the words used in traces. A new kind needs a specialization here, and
// a branch in FreeTexts and CopyFilter if it owns more texts than the field id.
template <>
struct FilterKind<tagRDATEFILTER> {
    static constexpr const char* name = "Date";
    static constexpr const char* lower = "Date";
    static constexpr const char* invalid = "Date";
    static constexpr RFIELDTYPE defaultType = RFT_DATE;
    static constexpr win::UINT error = QERR_SYNC_DATE_FILTER;
    // Returns a reference to the record's own list pointer, which is null for applications that
    // are not record based, as GetApp creates the lists for record applications alone.
    static CPtrArray*& List(tagRAPPSPECDATA* app) { return app->pDateFilters; }
    static RRETURNCODE Hand(CRRecTranslator* t, tagRDATEFILTER* a, int n) { return t->SetDateFilter(a, n); }
    static constexpr int traceLevel = 1;
};
// The one kind that owns a second text, pszText, next to its field id.
template <>
struct FilterKind<tagRTEXTFILTER> {
    static constexpr const char* name = "Text";
    static constexpr const char* lower = "Text";
    static constexpr const char* invalid = "Text";
    static constexpr RFIELDTYPE defaultType = RFT_STRING;
    static constexpr win::UINT error = QERR_SYNC_TEXT_FILTER;
    static CPtrArray*& List(tagRAPPSPECDATA* app) { return app->pTextFilters; }
    static RRETURNCODE Hand(CRRecTranslator* t, tagRTEXTFILTER* a, int n) { return t->SetTextFilter(a, n); }
    static constexpr int traceLevel = 5;
};
template <>
struct FilterKind<tagRBOOLFILTER> {
    static constexpr const char* name = "Bool";
    static constexpr const char* lower = "Bool";
    // Used in the "Invalid ... filter" messages, where this kind's word differs from the one in
    // its other traces.
    static constexpr const char* invalid = "Boolean";
    static constexpr RFIELDTYPE defaultType = RFT_BOOL;
    static constexpr win::UINT error = QERR_SYNC_BOOL_FILTER;
    static CPtrArray*& List(tagRAPPSPECDATA* app) { return app->pBoolFilters; }
    static RRETURNCODE Hand(CRRecTranslator* t, tagRBOOLFILTER* a, int n) { return t->SetBoolFilter(a, n); }
    static constexpr int traceLevel = 5;
};

// Frees the texts a filter record owns.
template <class Filter>
void FreeTexts(Filter& filter) {
    FreeQuenString(filter.pszFieldId);
    if constexpr (std::is_same_v<Filter, tagRTEXTFILTER>) FreeQuenString(filter.pszText);
}

// Copies a filter record with its own texts; the field id falls back to
// defaultFieldId.
template <class Filter>
RRETURNCODE CopyFilter(Filter& to, const Filter& from, const char* defaultFieldId) {
    // The plain copy takes over numbers and flags but also the source's text pointers. These are
    // cleared before anything is allocated; otherwise a failed allocation would make FreeTexts
    // release texts that still belong to the source.
    to = from;
    to.pszFieldId = nullptr;
    if constexpr (std::is_same_v<Filter, tagRTEXTFILTER>) to.pszText = nullptr;
    // The source's own field id wins over the default. Hand passes no default because it has
    // already refused records without a field id.
    RRETURNCODE rc = AllocQuenString(to.pszFieldId, from.pszFieldId ? from.pszFieldId : Text(defaultFieldId));
    if constexpr (std::is_same_v<Filter, tagRTEXTFILTER>)
        if (!rc && from.pszText) rc = AllocQuenString(to.pszText, from.pszText);
    if (rc) FreeTexts(to);
    return rc;
}

// An engine-owned copy of a filter, as kept in an application's list.
template <class Filter>
RRETURNCODE AllocFilter(Filter*& copy, const Filter& source, const char* defaultFieldId) {
    // Zero-initialized and allocated without throwing, so running out of memory arrives here as a
    // null pointer and is reported through the return code.
    copy = new (std::nothrow) Filter{};
    RRETURNCODE rc = copy ? CopyFilter(*copy, source, defaultFieldId) : RRET_FAILURE;
    if (rc) {
        QS_TRACE(1, "CRSyncEngine::Alloc%sFilter : Low memory. Unable to allocate required memory\n",
                 FilterKind<Filter>::name);
        SetLastQuenError(QERR_LOW_MEMORY);
        // CopyFilter has already released the texts it allocated, so just the record itself is
        // left to delete. copy is null if the allocation failed, which delete accepts.
        delete copy;
        copy = nullptr;
        return RRET_FAILURE;
    }
    return RRET_SUCCESS;
}

template <class Filter>
void FreeFilter(Filter*& copy) {
    // Takes the pointer by reference and clears it, but that is the caller's variable; a list
    // holding the same address keeps it until it is emptied.
    if (!copy) return;
    FreeTexts(*copy);
    delete copy;
    copy = nullptr;
}

template <class Filter>
void FreeFilterArray(Filter*& filters, int count) {
    // Elements that were not filled yet hold null texts because the array is zero-initialized, so
    // the whole count can be passed even when copying stopped halfway.
    for (int i = 0; filters && i < count; ++i) FreeTexts(filters[i]);
    delete[] filters;
    filters = nullptr;
}

}  // namespace

// The public filter operations share their steps.
struct CRSyncEngineFilters {
    // Appends a copy of the filter to the application's list, so calling it twice gives two
    // filters rather than replacing the first. The caller keeps its own record. The translator
    // sees nothing of it until SetRecordBasedFilters runs.
    template <class Filter>
    static RRETURNCODE Set(CRSyncEngine& engine, int appId, int linkedAppId, const Filter& filter) {
        using Kind = FilterKind<Filter>;
        QS_TRACE(2, "Enter CRSyncEngine::Set%sFilter - Input : AppId - %d\n", Kind::name, appId);
        tagRAPPSPECDATA* app = nullptr;
        RRETURNCODE rc = engine.CheckAppIdExistence(appId);
        if (!rc) rc = engine.GetApp(appId, app, linkedAppId, 1);
        if (rc) return rc;
        if (!IsRecordApplication(app->dwProperties) || !Kind::List(app)) {
            QS_TRACE(1, "CRSyncEngine::Set%sFilter : %s filter not supported by application %d\n", Kind::name,
                     Kind::name, appId);
            SetLastQuenError(Kind::error);
            return RRET_FAILURE;
        }
        CString defaultField;
        if (!filter.pszFieldId) {
            // A filter without a field id gets the application's default field for this kind of
            // value. That needs the field set, which is why GetApp is asked to load the fields
            // above; without the set the call fails.
            rc = app->pNewSet ? app->pNewSet->GetDefaultFilterField(Kind::defaultType, defaultField) : RRET_FAILURE;
            if (rc) return rc;
        }
        Filter* copy = nullptr;
        rc = AllocFilter(copy, filter, defaultField);
        if (rc) return rc;
        try {
            // Ownership passes to the list only once Add returns. If the list cannot grow, the
            // copy still belongs to this function and is freed in the handler.
            Kind::List(app)->Add(copy);
        } catch (const std::bad_alloc&) {
            FreeFilter(copy);
            QS_TRACE(1, "CRSyncEngine::Set%sFilter : Low memory. Unable to allocate required memory\n", Kind::name);
            SetLastQuenError(QERR_LOW_MEMORY);
            return RRET_FAILURE;
        }
        QS_TRACE(2, "Exit CRSyncEngine::Set%sFilter\n", Kind::name);
        return RRET_SUCCESS;
    }

    // Empties the list but keeps the list object, so filters can be added again right away.
    template <class Filter>
    static RRETURNCODE Reset(CRSyncEngine& engine, int appId, int linkedAppId) {
        using Kind = FilterKind<Filter>;
        QS_TRACE(2, "Enter CRSyncEngine::Reset%sFilters - Input : AppId - %d\n", Kind::name, appId);
        tagRAPPSPECDATA* app = nullptr;
        RRETURNCODE rc = engine.CheckAppIdExistence(appId);
        if (!rc) rc = engine.GetApp(appId, app, linkedAppId, 1);
        if (rc) return rc;
        if (!IsRecordApplication(app->dwProperties) || !Kind::List(app)) {
            QS_TRACE(1, "CRSyncEngine::Reset%sFilters : %s filter not supported by application %d\n", Kind::name,
                     Kind::name, appId);
            SetLastQuenError(Kind::error);
            return RRET_FAILURE;
        }
        CPtrArray* list = Kind::List(app);
        for (int i = 0; i < list->GetSize(); ++i) {
            auto* filter = static_cast<Filter*>(list->GetAt(i));
            // Clears just the local pointer. The list still holds the freed addresses until
            // RemoveAll below, so nothing may read it in between.
            FreeFilter(filter);
        }
        list->RemoveAll();
        QS_TRACE(2, "Exit CRSyncEngine::Reset%sFilters\n", Kind::name);
        return RRET_SUCCESS;
    }

    // Hands one list to the translator as a fresh array: 0, the translator
    // keeps it; 7, the engine frees it; else its error text is the last
    // error's and the result is returned.
    template <class Filter>
    static RRETURNCODE Hand(CRSyncEngine& engine, tagRAPPSPECDATA* app) {
        using Kind = FilterKind<Filter>;
        CPtrArray* list = Kind::List(app);
        const int count = list ? list->GetSize() : 0;
        // An application without filters of this kind makes no translator call at all.
        if (count == 0) return RRET_SUCCESS;
        // The translator gets deep copies, so the engine's list stays whole and can be handed over
        // again for a later run. Zero-initialization is what lets FreeFilterArray run over a
        // partly filled array.
        Filter* filters = new (std::nothrow) Filter[count]{};
        if (!filters) {
            QS_TRACE(1, "CRSyncEngine::SetRecordBasedFilters : Low memory. Unable to allocate required memory\n");
            SetLastQuenError(QERR_LOW_MEMORY);
            return RRET_FAILURE;
        }
        for (int i = 0; i < count; ++i) {
            const auto* source = static_cast<const Filter*>(list->GetAt(i));
            // Checked before copying, since CopyFilter would otherwise put the default text in
            // place of the missing id.
            if (!source || !source->pszFieldId) {
                QS_TRACE(1, "CRSyncEngine::SetRecordBasedFilters : Invalid %s filter\n", Kind::invalid);
                FreeFilterArray(filters, count);
                CString text;
                text.Format("Invalid %s filter", Kind::invalid);
                SetLastQuenErrorString(text);
                return RRET_FAILURE;
            }
            if (CopyFilter(filters[i], *source, nullptr)) {
                FreeFilterArray(filters, count);
                return RRET_FAILURE;
            }
        }
        auto* translator = static_cast<CRRecTranslator*>(app->pTranslator);
        const RRETURNCODE rc = Kind::Hand(translator, filters, count);
        // On success the array and its texts belong to the translator, so they must not be freed
        // or touched here.
        if (rc == RRET_SUCCESS) {
            QS_TRACE(Kind::traceLevel, "CRSyncEngine::SetRecordBasedFilters - %s filter set\n", Kind::lower);
            return RRET_SUCCESS;
        }
        FreeFilterArray(filters, count);
        // A translator that does not know this kind of filter is no error: its array is freed and
        // the run goes on without it.
        if (rc == RRET_NOT_SUPPORTED) return RRET_SUCCESS;
        engine.LogFatalTransError(translator);
        return rc;
    }
};

// The filter's type selects the FilterKind, so these public methods contain nothing but the call.
// The Reset methods take no filter and name the type explicitly.
RRETURNCODE CRSyncEngine::SetDateFilter(int appId, int linkedAppId, const tagRDATEFILTER& filter) {
    return CRSyncEngineFilters::Set(*this, appId, linkedAppId, filter);
}
RRETURNCODE CRSyncEngine::SetTextFilter(int appId, int linkedAppId, const tagRTEXTFILTER& filter) {
    return CRSyncEngineFilters::Set(*this, appId, linkedAppId, filter);
}
RRETURNCODE CRSyncEngine::SetBoolFilter(int appId, int linkedAppId, const tagRBOOLFILTER& filter) {
    return CRSyncEngineFilters::Set(*this, appId, linkedAppId, filter);
}
RRETURNCODE CRSyncEngine::ResetDateFilters(int appId, int linkedAppId) {
    return CRSyncEngineFilters::Reset<tagRDATEFILTER>(*this, appId, linkedAppId);
}
RRETURNCODE CRSyncEngine::ResetTextFilters(int appId, int linkedAppId) {
    return CRSyncEngineFilters::Reset<tagRTEXTFILTER>(*this, appId, linkedAppId);
}
RRETURNCODE CRSyncEngine::ResetBoolFilters(int appId, int linkedAppId) {
    return CRSyncEngineFilters::Reset<tagRBOOLFILTER>(*this, appId, linkedAppId);
}

// Passes the kept filters of a record application to its translator. File applications return
// success untouched, so a caller need not ask for the kind first.
RRETURNCODE CRSyncEngine::SetRecordBasedFilters(int appId, int linkedAppId) {
    QS_TRACE(5, "Enter CRSyncEngine::SetRecordBasedFilters\n");
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = GetApp(appId, app, linkedAppId, 1);
    if (rc) return rc;
    if (!IsRecordApplication(app->dwProperties)) return RRET_SUCCESS;
    // Date, text and boolean filters go in this order, and the first failure stops the rest. Lists
    // handed over before the failure stay with the translator.
    rc = CRSyncEngineFilters::Hand<tagRDATEFILTER>(*this, app);
    if (!rc) rc = CRSyncEngineFilters::Hand<tagRTEXTFILTER>(*this, app);
    if (!rc) rc = CRSyncEngineFilters::Hand<tagRBOOLFILTER>(*this, app);
    if (rc) return rc;
    QS_TRACE(5, "Exit CRSyncEngine::SetRecordBasedFilters\n");
    return RRET_SUCCESS;
}

namespace {

// The file filters share their steps; bSize picks the size filter.
RRETURNCODE CheckFileApp(tagRAPPSPECDATA* app, int appId, bool bSize) {
    // The opposite test to the one for record filters: here a record application is refused with
    // the error number of the filter asked for.
    if (!IsRecordApplication(app->dwProperties)) return RRET_SUCCESS;
    if (bSize)
        QS_TRACE(1, "CRSyncEngine::SetFileSizeFilter : File size filter not supported by application %d\n", appId);
    else
        QS_TRACE(1, "CRSyncEngine::SetSubTypeFilter : Sub type filter not supported by application %d\n", appId);
    SetLastQuenError(bSize ? QERR_SYNC_FILE_SIZE_FILTER : QERR_SYNC_SUB_TYPE_FILTER);
    return RRET_FAILURE;
}

}  // namespace

// Keeps the size in the application record; SetFileBasedFilters hands it to the translator later.
// There is one value per application, so a second call replaces the first.
RRETURNCODE CRSyncEngine::SetFileSizeFilter(int appId, int linkedAppId, int size) {
    QS_TRACE(2, "Enter CRSyncEngine::SetFileSizeFilter - Input : AppId - %d\n", appId);
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = CheckAppIdExistence(appId);
    if (!rc) rc = GetApp(appId, app, linkedAppId, 1);
    if (!rc) rc = CheckFileApp(app, appId, true);
    if (rc) return rc;
    app->nFileSizeFilter = size;
    QS_TRACE(2, "Exit CRSyncEngine::SetFileSizeFilter\n");
    return RRET_SUCCESS;
}

// Works like SetFileSizeFilter. The sub types are one 32-bit value, and a new call replaces it as
// a whole instead of adding to it.
RRETURNCODE CRSyncEngine::SetSubTypeFilter(int appId, int linkedAppId, uint32_t subTypes) {
    QS_TRACE(2, "Enter CRSyncEngine::SetSubTypeFilter - Input : AppId - %d\n", appId);
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = CheckAppIdExistence(appId);
    if (!rc) rc = GetApp(appId, app, linkedAppId, 1);
    if (!rc) rc = CheckFileApp(app, appId, false);
    if (rc) return rc;
    app->dwSubTypeFilter = subTypes;
    QS_TRACE(2, "Exit CRSyncEngine::SetSubTypeFilter\n");
    return RRET_SUCCESS;
}

// Counterpart of SetRecordBasedFilters for file applications. FileTransferConvert calls it for
// both sides before it opens them.
RRETURNCODE CRSyncEngine::SetFileBasedFilters(int appId, int linkedAppId) {
    QS_TRACE(5, "Enter CRSyncEngine::SetFileBasedFilters\n");
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = GetApp(appId, app, linkedAppId, 1);
    if (rc) return rc;
    if (IsRecordApplication(app->dwProperties)) return RRET_SUCCESS;
    auto* translator = static_cast<CRFileTranslator*>(app->pTranslator);
    // Maps a translator's answer to the engine's result: success and "not supported" both let the
    // run go on, while anything else leaves the translator's message as the last error and is
    // returned.
    const auto hand = [&](RRETURNCODE result, const char* line) {
        if (result == RRET_SUCCESS) QS_TRACE(5, "%s", line);
        if (result == RRET_SUCCESS || result == RRET_NOT_SUPPORTED) return RRET_SUCCESS;
        LogFatalTransError(translator);
        return result;
    };
    // Zero, the value a new application record starts with, means no size filter. Negative sizes
    // are kept by SetFileSizeFilter but not handed over either.
    if (app->nFileSizeFilter > 0) {
        rc = hand(translator->SetFileSizeFilter(app->nFileSizeFilter),
                  "CRSyncEngine::SetFileBasedFilters - File size filter set\n");
        if (rc) return rc;
    }
    // Zero means no sub type was chosen, so the translator is not called.
    if (app->dwSubTypeFilter) {
        rc = hand(translator->SetSubTypeFilter(app->dwSubTypeFilter),
                  "CRSyncEngine::SetFileBasedFilters - Sub type filter set\n");
        if (rc) return rc;
    }
    QS_TRACE(5, "Exit CRSyncEngine::SetFileBasedFilters\n");
    return RRET_SUCCESS;
}

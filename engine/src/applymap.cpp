// Applying a pair's field mapping to records: the mapped fields of each
// side, the links of each field, and the conversion of one record's values
// into the other application's fields.

#include <cmath>
#include <new>
#include <set>
#include <string>

#include "qssync/errors.h"
#include "qssync/mapping.h"
#include "qsutil/attachment.h"
#include "qsutil/convert.h"
#include "qsutil/text.h"
#include "steps.h"
#include "working.h"


namespace {

using qssync::Text;

// LoadMappingInfo keeps the number of links in the map's pointer slot itself, so the value is cast
// back to an integer and must not be dereferenced or freed. An absent map and a field without an
// entry both give 0, which callers read as "not linked".
int Count(const CMapStringToPtr* map, const char* fieldId) {
    void* value = nullptr;
    if (!map || !map->Lookup(Text(fieldId), value)) return 0;
    return static_cast<int>(reinterpret_cast<intptr_t>(value));
}

// The array returned belongs to the map and has as many entries as Count gives for the same field.
// Callers test both, because null is the answer for an unlinked field.
tagRFIELDINFO* Linked(const CMapStringToPtr* map, const char* fieldId) {
    void* value = nullptr;
    if (!map || !map->Lookup(Text(fieldId), value)) return nullptr;
    return static_cast<tagRFIELDINFO*>(value);
}

// The separator of a link in its display form.
RRETURNCODE DisplaySeparator(CRMapping* mapping, int bForward, const char* fieldFrom, const char* fieldTo,
                             CString& separator) {
    RRETURNCODE rc = bForward ? mapping->GetSeparator(fieldFrom, fieldTo, separator)
                              : mapping->GetSeparator(fieldTo, fieldFrom, separator);
    if (!rc) rc = ConvertSeparators(separator, 1);
    return rc;
}

// A date made of one value's day and another's time of day.
COleDateTime Merge(const COleDateTime& day, const COleDateTime& time) {
    COleDateTime merged(day.GetYear(), day.GetMonth(), day.GetDay(), time.GetHour(), time.GetMinute(),
                        time.GetSecond());
    return merged.GetStatus() == COleDateTime::valid ? merged : day;
}

bool IsDateType(RFIELDTYPE type) { return type == RFT_DATE || type == RFT_TIME || type == RFT_DATETIME; }

}  // namespace

// Collects the record's date, time and date/time fields that have at least one link to a field of
// another type, for example a date field linked to a date/time field. A link to a text field
// counts too. The break keeps a field with several such links from being listed twice.
std::vector<tagRFIELDINFO> qssync::MergedFields(const tagRAPPSPECDATA& app, CRTranRec* record) {
    std::vector<tagRFIELDINFO> merged;
    const tagRFIELDINFO* field = nullptr;
    for (RRETURNCODE more = record->GetFirstFieldInfo(field); more == RRET_SUCCESS;
         more = record->GetNextFieldInfo(field)) {
        if (!IsDateType(field->type)) continue;
        const int count = Count(app.pLinkCounts, field->pszFieldId);
        const tagRFIELDINFO* links = Linked(app.pLinkedFields, field->pszFieldId);
        for (int k = 0; links && k < count; ++k) {
            if (links[k].type == field->type) continue;
            merged.push_back(*field);
            break;
        }
    }
    return merged;
}

// Replaces fieldList with a new set that holds just the fields with at least one link in this
// mapping. The caller's pointer changes on success, so pointers into the old list must not be kept
// across the call. On failure fieldList still points to the old list.
RRETURNCODE CRSyncEngine::LoadMappedFields(int appId, int linkedAppId, CRMapping* mapping, int bOfA,
                                           int bRebuildSets, CRTranDB*& fieldList) {
    QS_TRACE(5, "Enter CRSyncEngine::LoadMappedFields - Input : AppId - %d , LinkAppId - %d\n", appId, linkedAppId);
    const tagRFIELDINFO* field = nullptr;
    if (!fieldList || fieldList->GetFirstFieldInfo(field) != RRET_SUCCESS) {
        QS_TRACE(1, "CRSyncEngine::LoadMappedFields : No fields in application %d\n", appId);
        SetLastQuenError(QERR_SYNC_NO_FIELDS);
        return RRET_FAILURE;
    }
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = GetApp(appId, app, linkedAppId, 1);
    if (rc) return rc;

    CRTranDB* mapped = nullptr;
    rc = AllocCRTranDB(mapped, app->pAppInfo->AppType, 0);
    if (!rc) rc = mapped->Open();
    // The whole field list of the application, so that a list already cut
    // to another pair's mapping loses nothing for this one.
    CRTranDB* fields = app->pAllFields ? app->pAllFields : fieldList;
    // If allocating or opening the new set failed, the loop starts at its end value, so the body
    // is skipped and the error in rc survives to the cleanup below.
    for (RRETURNCODE more = rc ? RRET_END_OF_RECORDS : fields->GetFirstFieldInfo(field); more == RRET_SUCCESS;
         more = fields->GetNextFieldInfo(field)) {
        int count = 0;
        rc = mapping->GetLinkedFieldCount(field->pszFieldId, bOfA, count);
        if (!rc && count > 0)
            rc = mapped->AddField(field->pszFieldId, field->pszFieldName, field->type, field->flags,
                                  field->displayOrder);
        if (rc) break;
    }
    // These three sets take their field template from the mapped list, so they can be rebuilt only
    // after the loop above has added its last field.
    if (!rc && bRebuildSets) {
        FreeCRTranDB(app->pModifiedSet);
        FreeCRTranDB(app->pDeletedSet);
        FreeCRTranDB(app->pWriteSet);
        for (CRTranDB** set : {&app->pModifiedSet, &app->pDeletedSet, &app->pWriteSet}) {
            rc = AllocCRTranDB(*set, app->pAppInfo->AppType, mapped->GetFieldTemplateMap(), 0);
            if (!rc) rc = (*set)->Open();
            if (rc) break;
        }
    }
    if (rc) {
        FreeCRTranDB(mapped);
        return rc;
    }
    // Without pAllFields, the loop above walked fieldList itself, so the old list can be released
    // only now, after the last read of its field descriptions.
    FreeCRTranDB(fieldList);
    fieldList = mapped;
    QS_TRACE(5, "Exit CRSyncEngine::LoadMappedFields\n");
    return RRET_SUCCESS;
}

// Prepares both sides of a pair for ApplyMapping. The two applications are opposite sides of one
// mapping, hence srcIsA for one and its negation for the other. The field lists come first because
// LoadMappedFields replaces both pNewSet pointers, and LoadMappingInfo then walks the reduced
// lists. The first failure skips the remaining steps.
RRETURNCODE CRSyncEngine::LoadPairMapping(int srcAppId, int dstAppId, tagRAPPTUPLEDATA* tuple,
                                          tagRAPPSPECDATA* src, tagRAPPSPECDATA* dst, int bRebuildSets) {
    const int srcIsA = IsMappingSideA(srcAppId, dstAppId);
    RRETURNCODE rc = LoadMappedFields(srcAppId, dstAppId, tuple->pMapping, srcIsA, bRebuildSets, src->pNewSet);
    if (!rc) rc = LoadMappedFields(dstAppId, srcAppId, tuple->pMapping, !srcIsA, bRebuildSets, dst->pNewSet);
    if (!rc) rc = LoadMappingInfo(srcAppId, dstAppId, tuple->pMapping, srcIsA, src->pNewSet);
    if (!rc) rc = LoadMappingInfo(dstAppId, srcAppId, tuple->pMapping, !srcIsA, dst->pNewSet);
    return rc;
}

// Fills the application's two maps, keyed by field id: pLinkCounts with the number of links and
// pLinkedFields with the array of fields on the other side. Fields without links get no entry. An
// application without these maps is accepted, and nothing is loaded for it.
RRETURNCODE CRSyncEngine::LoadMappingInfo(int appId, int linkedAppId, CRMapping* mapping, int bOfA,
                                          CRTranDB* fieldList) {
    QS_TRACE(5, "Enter CRSyncEngine::LoadMappingInfo - Input : AppId - %d , LinkAppId - %d\n", appId, linkedAppId);
    tagRAPPSPECDATA* app = nullptr;
    RRETURNCODE rc = GetApp(appId, app, linkedAppId, 1);
    if (rc) return rc;
    // The maps may still describe another pair, and a field that has no link in this mapping would
    // otherwise keep its old entry.
    FreeMappingInfo(app);
    if (!app->pLinkCounts || !app->pLinkedFields) return RRET_SUCCESS;
    const tagRFIELDINFO* field = nullptr;
    for (RRETURNCODE more = fieldList->GetFirstFieldInfo(field); more == RRET_SUCCESS;
         more = fieldList->GetNextFieldInfo(field)) {
        int count = 0;
        rc = mapping->GetLinkedFieldCount(field->pszFieldId, bOfA, count);
        if (rc) break;
        if (count <= 0) continue;
        tagRFIELDINFO* linked = nullptr;
        rc = AllocRFieldInfo(linked, count);
        // The entries actually filled are what the count says from here on.
        int filled = count;
        // The last argument works both ways: it goes in as the room in the array and comes back as
        // the entries written. If that is 0, the field gets no entry and counts as unlinked.
        if (!rc) rc = mapping->GetLinkedFields(field->pszFieldId, bOfA, linked, filled);
        if (!rc && filled > 0) {
            try {
                app->pLinkedFields->SetAt(field->pszFieldId, linked);
                app->pLinkCounts->SetAt(field->pszFieldId, reinterpret_cast<void*>(static_cast<intptr_t>(filled)));
                linked = nullptr;
            } catch (const std::bad_alloc&) {
                QS_TRACE(1, "CRSyncEngine::LoadMappingInfo : Low memory. Unable to allocate required memory\n");
                SetLastQuenError(QERR_LOW_MEMORY);
                rc = RRET_FAILURE;
            }
        }
        FreeRFieldInfo(linked, count);
        if (rc) break;
    }
    if (rc) {
        FreeMappingInfo(app);
        return rc;
    }
    QS_TRACE(5, "Exit CRSyncEngine::LoadMappingInfo\n");
    return RRET_SUCCESS;
}

// Appends one converted record to dstRecords for each source record. A value that can't be
// converted costs only its own record: with 10 records and 2 bad ones, 8 are added, errorLogged is
// nonzero and the result is still success. A failure code instead stops the run, and the records
// converted before it stay in dstRecords.
RRETURNCODE CRSyncEngine::ApplyMapping(int srcAppId, int dstAppId, CRTranDB* srcRecords, CRTranDB* dstRecords,
                                       int bForward, int& errorLogged, int bKeepIds) {
    QS_TRACE(5, "Enter CRSyncEngine::ApplyMapping - Input : Source App Id - %d , Destination App Id - %d\n",
             srcAppId, dstAppId);
    tagRAPPSPECDATA* srcApp = nullptr;
    tagRAPPSPECDATA* dstApp = nullptr;
    tagRAPPTUPLEDATA* tuple = nullptr;
    RRETURNCODE rc = GetApp(srcAppId, srcApp, dstAppId, 1);
    if (!rc) rc = GetApp(dstAppId, dstApp, srcAppId, 1);
    if (!rc) rc = GetAppTuple(srcAppId, dstAppId, tuple, 1);
    if (rc) return rc;

    errorLogged = 0;
    const int total = srcRecords->GetRecordCount();
    const qssync::CountLine line(qssync::kStrConvertingOf);
    int number = 0;
    CRTranRec* record = nullptr;
    for (RRETURNCODE more = srcRecords->MoveFirst(record); more == RRET_SUCCESS;
         more = srcRecords->MoveNext(record)) {
        // Checked once per record, before AddNew, so that an abort leaves no half-filled record
        // behind.
        if (qssync::Aborted()) return RRET_FAILURE;
        line.Show(++number, total);
        CRTranRec* converted = nullptr;
        int recordError = 0;
        rc = dstRecords->AddNew(converted);
        if (!rc)
            rc = ApplyMappingToRecord(record, converted, srcApp, dstApp, tuple->pMapping, bForward, srcAppId,
                                      recordError);
        if (rc) {
            // A failed AddNew may leave converted null. In that case no record was added, and
            // deleting the current one could hit an earlier, finished record.
            if (converted) dstRecords->DeleteCurrentRecord();
            return rc;
        }
        errorLogged |= recordError;
        if (recordError) {
            dstRecords->DeleteCurrentRecord();
            continue;
        }
        // The converted record carries the source's id only on request; otherwise it keeps the id
        // state AddNew gave it.
        if (bKeepIds) {
            const char* id = nullptr;
            record->GetRecordId(id);
            converted->SetRecordId(id);
        }
        // The source record's own status is not carried over: even a modified record arrives as
        // new on this side.
        converted->SetRecordStatus(RRS_NEW);
    }
    qssync::ShowLine2("");
    QS_TRACE(5, "Exit CRSyncEngine::ApplyMapping\n");
    return RRET_SUCCESS;
}

// Handles three shapes of link: one field to one, several combined into one, and one split into
// several. The link counts of both applications decide which applies, so LoadMappingInfo must have
// run for both. Without loaded counts, every field is skipped and the call succeeds with dst
// unfilled. On failure, fields already written stay in dst; ApplyMapping removes that record.
RRETURNCODE CRSyncEngine::ApplyMappingToRecord(CRTranRec* src, CRTranRec* dst, tagRAPPSPECDATA* srcApp,
                                               tagRAPPSPECDATA* dstApp, CRMapping* mapping, int bForward,
                                               int errorAppId, int& errorLogged) {
    QS_TRACE(5, "Enter CRSyncEngine::ApplyMappingToRecord\n");
    const tagRFIELDINFO* field = nullptr;
    if (dst->GetFirstFieldInfo(field) != RRET_SUCCESS) {
        QS_TRACE(1, "CRSyncEngine::ApplyMappingToRecord : No fields in destination application\n");
        SetLastQuenError(QERR_SYNC_NO_DESTINATION_FIELDS);
        return RRET_FAILURE;
    }
    if (src->GetFirstFieldInfo(field) != RRET_SUCCESS) {
        QS_TRACE(1, "CRSyncEngine::ApplyMappingToRecord : No fields in source application\n");
        SetLastQuenError(QERR_SYNC_NO_SOURCE_FIELDS);
        return RRET_FAILURE;
    }
    const auto invalidMapping = [] {
        QS_TRACE(1, "CRSyncEngine::ApplyMappingToRecord : Invalid mapping error\n");
        SetLastQuenError(QERR_SYNC_INVALID_MAPPING);
        return RRET_FAILURE;
    };

    errorLogged = 0;
    // Ids of source fields already transferred. A combined field is built completely when the
    // first of its parts comes up, so the other parts must be skipped when the outer loop reaches
    // them, or they would overwrite the result.
    std::set<std::string> handled;
    RRETURNCODE rc = RRET_SUCCESS;
    // The record's own field list, copied: the steps below read the record.
    std::vector<tagRFIELDINFO> fields;
    for (RRETURNCODE more = src->GetFirstFieldInfo(field); more == RRET_SUCCESS; more = src->GetNextFieldInfo(field))
        fields.push_back(*field);

    for (const tagRFIELDINFO& s : fields) {
        const char* sId = Text(s.pszFieldId);
        const int n = Count(srcApp->pLinkCounts, sId);
        const tagRFIELDINFO* links = Linked(srcApp->pLinkedFields, sId);
        if (handled.count(sId) || n <= 0 || !links) continue;
        int flag = 0;

        if (n == 1) {
            const tagRFIELDINFO& d = links[0];
            // The same link seen from the destination: how many source fields feed d. Since s
            // links to d, 0 means that the two applications' link tables disagree.
            const int m = Count(dstApp->pLinkCounts, d.pszFieldId);
            if (m == 0) return invalidMapping();
            if (m == 1) {
                rc = TransferLinkData(src, dst, sId, d.pszFieldId, s.type, d.type, 0, errorAppId, s.pszFieldName, flag,
                                      nullptr);
                errorLogged |= flag;
                if (rc) return rc;
                handled.insert(sId);
                continue;
            }
            // Several source fields combined into d.
            const tagRFIELDINFO* parts = Linked(dstApp->pLinkedFields, d.pszFieldId);
            if (!parts) continue;
            // The parts follow the order of the destination's links, not that of the source
            // record: with parts street and city, street goes first even if the record lists city
            // first. This first transfer doesn't append, so it replaces any text d already held.
            rc = TransferLinkData(src, dst, parts[0].pszFieldId, d.pszFieldId, parts[0].type, d.type, 0, errorAppId,
                                  parts[0].pszFieldName, flag, nullptr);
            errorLogged |= flag;
            if (rc) return rc;
            handled.insert(Text(parts[0].pszFieldId));
            std::vector<CString> separators;
            const bool text = d.type == RFT_STRING;
            for (int k = 1; k < m; ++k) {
                if (text) {
                    CString separator;
                    rc = DisplaySeparator(mapping, bForward, parts[k - 1].pszFieldId, d.pszFieldId, separator);
                    if (rc) return rc;
                    separators.push_back(separator);
                    const char* current = nullptr;
                    // The separator is written before it is known whether the next part has a
                    // value, which is why trimming follows the loop. As long as d holds no text at
                    // all, no separator is put in front.
                    if (dst->GetField(d.pszFieldId, current) == RRET_SUCCESS && current) {
                        const CString joined = CString(current) + separator;
                        rc = dst->SetField(d.pszFieldId, joined);
                        if (rc) return rc;
                    }
                }
                if (handled.count(Text(parts[k].pszFieldId))) continue;
                rc = TransferLinkData(src, dst, parts[k].pszFieldId, d.pszFieldId, parts[k].type, d.type, 1,
                                      errorAppId, parts[k].pszFieldName, flag, nullptr);
                errorLogged |= flag;
                if (rc) return rc;
                handled.insert(Text(parts[k].pszFieldId));
            }
            // Separators left at the end by empty values are cut off, the
            // last one first.
            const char* current = nullptr;
            // With separators ", " and "; ", the values "Oslo", nothing, nothing give "Oslo, ; ",
            // which is cut to "Oslo". With "Oslo", nothing, "Norway" the text is "Oslo, ; Norway":
            // the last separator isn't at the end, so the loop stops and the inner gap stays.
            if (text && !separators.empty() && dst->GetField(d.pszFieldId, current) == RRET_SUCCESS && current) {
                std::string value = current;
                bool cut = false;
                for (auto it = separators.rbegin(); it != separators.rend(); ++it) {
                    const std::string separator = it->GetString();
                    // A link without a separator ends every text: nothing to cut.
                    if (separator.empty()) continue;
                    if (value.size() < separator.size() ||
                        value.compare(value.size() - separator.size(), separator.size(), separator) != 0)
                        break;
                    value.resize(value.size() - separator.size());
                    cut = true;
                }
                if (cut) {
                    rc = dst->SetField(d.pszFieldId, value.c_str());
                    if (rc) return rc;
                }
            }
            continue;
        }

        // s split into several fields.
        const bool text = s.type == RFT_STRING;
        // Holds the text not yet given out; each link below takes its part and leaves the rest for
        // the next. A source without a value leaves it empty, yet the links are still transferred,
        // because the part passed in avoids the early return of TransferLinkData.
        CString remainder;
        if (text) {
            const char* value = nullptr;
            if (src->GetField(sId, value) == RRET_SUCCESS && value) remainder = value;
        }
        for (int k = 0; k < n; ++k) {
            const tagRFIELDINFO& d = links[k];
            // A field split here can't also feed a combined destination: such a link has no single
            // order of parts, so the whole mapping is refused.
            if (Count(dstApp->pLinkCounts, d.pszFieldId) != 1) return invalidMapping();
            // Values other than text have no separators to split at, so each destination gets the
            // whole value and takes what its type needs. A date/time value can fill a date field
            // and a time field this way.
            if (!text) {
                rc = TransferLinkData(src, dst, sId, d.pszFieldId, s.type, d.type, 0, errorAppId, s.pszFieldName,
                                      flag, nullptr);
            } else {
                CString separator, part, rest;
                rc = DisplaySeparator(mapping, bForward, sId, d.pszFieldId, separator);
                if (rc) return rc;
                ParseString(remainder, separator, part, rest);
                remainder = rest;
                tagRFIELD value{};
                // The pointer is valid only while part lives, that is, for this pass of the loop.
                // The transfer must therefore finish with the text before it returns, which it
                // does by copying or parsing it.
                value.pszVal = const_cast<char*>(part.GetString());
                rc = TransferLinkData(src, dst, sId, d.pszFieldId, s.type, d.type, 0, errorAppId, s.pszFieldName, flag,
                                      &value);
            }
            errorLogged |= flag;
            if (rc) return rc;
        }
        handled.insert(sId);
    }
    QS_TRACE(5, "Exit CRSyncEngine::ApplyMappingToRecord\n");
    return RRET_SUCCESS;
}

// Moves one value along one link, converting it by the pair of types. There are two kinds of
// error: a value that can't be converted is logged, sets errorLogged and still returns success,
// while incompatible types or a failed write return a failure code. bAppend matters only for text
// destinations.
RRETURNCODE CRSyncEngine::TransferLinkData(CRTranRec* src, CRTranRec* dst, const char* srcFieldId,
                                           const char* dstFieldId, RFIELDTYPE srcType, RFIELDTYPE dstType,
                                           int bAppend, int errorAppId, const char* fieldName, int& errorLogged,
                                           const tagRFIELD* value) {
    QS_TRACE(5,
             "Enter CRSyncEngine::TransferLinkData - Input : Source Field Id - %s , Dest Field Id - %s , "
             "DstDataExists - %d\n",
             Text(srcFieldId), Text(dstFieldId), bAppend);
    QS_TRACE(5, "Enter CRSyncEngine::TransferLinkData - SrcFldType - %d , DstFldType - %d\n",
             static_cast<int>(srcType), static_cast<int>(dstType));
    errorLogged = 0;
    const char* recordId = nullptr;
    src->GetRecordId(recordId);
    // A caller that splits a text passes the part in value, and srcType then holds as given.
    // Otherwise the value is read from the source record.
    if (!value) {
        RFIELDTYPE heldType{};
        // A source field without a value gives the destination nothing.
        if (src->GetField(srcFieldId, heldType, value) != RRET_SUCCESS || !value) return RRET_SUCCESS;
        // A translator may hand a value in another type than its field list
        // gives: the value converts from the type it is held in.
        srcType = heldType;
    }

    tagRFIELD out{};
    CString text;
    COleDateTime date;
    const char* badValue = nullptr;   // the conversion error's message, when there is one
    // Joins a date and a time that arrive over separate links. A date of 3 March put into an empty
    // date/time field is stored as it is; a time of 14:30 arriving next keeps that day and gives 3
    // March 14:30. The destination's type is tested first because it decides which half may
    // change. A text parsed for a date/time field matches no case and replaces the whole value.
    const auto mergeInto = [&](const COleDateTime& incoming, RFIELDTYPE incomingType) {
        COleDateTime current;   // the zero date when the record holds none
        dst->GetField(dstFieldId, current);
        if (incoming.m_dt == QS_NO_DATE || current.m_dt == QS_NO_DATE) return incoming.m_dt;
        if (dstType == RFT_DATE) return Merge(incoming, current).m_dt;
        if (dstType == RFT_TIME) return Merge(current, incoming).m_dt;
        if (incomingType == RFT_DATE) return Merge(incoming, current).m_dt;
        if (incomingType == RFT_TIME) return Merge(current, incoming).m_dt;
        return incoming.m_dt;
    };

    // Equal types are copied whole, dates included: mergeInto is not used, so nothing of the
    // destination's old value remains.
    if (srcType == dstType) {
        out = *value;
    } else if (srcType == RFT_INTEGER && dstType == RFT_DOUBLE) {
        out.dblVal = value->lVal;
    } else if (srcType == RFT_INTEGER && dstType == RFT_STRING) {
        qsitoa(value->lVal, text);
    } else if (srcType == RFT_DOUBLE && dstType == RFT_INTEGER) {
        // The fraction is dropped toward zero: 2.9 gives 2 and -2.9 gives -2. The range test is
        // written as a negation so that NaN, for which each comparison is false, is refused as
        // well.
        const double truncated = std::trunc(value->dblVal);
        // A value the integer cannot hold is refused like a bad text.
        if (!(truncated >= INT32_MIN && truncated <= INT32_MAX))
            badValue = "Invalid numeric value in %s";
        else
            out.lVal = static_cast<int32_t>(truncated);
    } else if (srcType == RFT_DOUBLE && dstType == RFT_STRING) {
        qsftoa(value->dblVal, text);
    } else if (srcType == RFT_BOOL && dstType == RFT_STRING) {
        qsBoolToStr(value->lVal, text, nullptr, nullptr);
    } else if (srcType == RFT_STRING && dstType == RFT_INTEGER) {
        int number = 0;
        if (qsatoi(value->pszVal, number))
            badValue = "Invalid numeric value in %s";
        else
            out.lVal = number;
    } else if (srcType == RFT_STRING && dstType == RFT_DOUBLE) {
        double number = 0;
        if (qsatof(value->pszVal, number))
            badValue = "Invalid numeric value in %s";
        else
            out.dblVal = number;
    } else if (srcType == RFT_STRING && dstType == RFT_BOOL) {
        win::BOOL flag = 0;
        if (qsStrToBool(value->pszVal, flag, nullptr, nullptr))
            badValue = "Invalid boolean value in %s";
        else
            out.lVal = flag ? 1 : 0;
    } else if (srcType == RFT_STRING && IsDateType(dstType)) {
        // The destination decides what the text is read as. In the opposite direction, below, the
        // source type decides what is written out.
        const win::DWORD flags = dstType == RFT_DATE ? QS_DATE_ONLY : dstType == RFT_TIME ? QS_TIME_ONLY : QS_DATE_TIME;
        COleDateTime parsed;
        if (qsStrToDate(value->pszVal, parsed, flags))
            badValue = "Invalid Date/Time value in %s";
        else
            out.date = mergeInto(parsed, srcType);
    } else if (IsDateType(srcType) && dstType == RFT_STRING) {
        const win::DWORD flags = srcType == RFT_DATE ? QS_DATE_ONLY : srcType == RFT_TIME ? QS_TIME_ONLY : QS_DATE_TIME;
        qsDateToStr(COleDateTime(value->date), text, flags);
    } else if ((srcType == RFT_DATE || srcType == RFT_TIME) && dstType == RFT_DATETIME) {
        out.date = mergeInto(COleDateTime(value->date), srcType);
    } else if (srcType == RFT_DATETIME && (dstType == RFT_DATE || dstType == RFT_TIME)) {
        // Only the half that the destination stands for is replaced: 3 June 14:30 sent to a date
        // field holding 1 May 09:00 gives 3 June 09:00.
        out.date = mergeInto(COleDateTime(value->date), srcType);
    } else {
        // Pairs without a branch above end here, such as a boolean with a number, a number with a
        // date, or a date with a time. This is an error of the mapping, not of one value, so it
        // stops the whole run instead of dropping a record.
        QS_TRACE(1, "CRSyncEngine::TransferLinkData : Incompatible fields are mapped\n");
        SetLastQuenError(QERR_SYNC_INCOMPATIBLE_FIELDS);
        return RRET_FAILURE;
    }

    // Leaves before anything is written, so the destination field keeps what it had. The caller
    // learns of the bad value only through errorLogged.
    if (badValue) {
        CString message;
        message.Format(badValue, Text(fieldName));
        LogConversionError(errorAppId, recordId, message);
        errorLogged = 1;
        return RRET_SUCCESS;
    }
    const bool textResult = dstType == RFT_STRING;
    if (textResult && srcType == RFT_STRING) text = Text(value->pszVal);
    // Plain joining is enough here, because ApplyMappingToRecord has already put the separator at
    // the end of the current text.
    if (textResult && bAppend) {
        const char* current = nullptr;
        dst->GetField(dstFieldId, current);
        text = CString(Text(current)) + text;
    }
    RRETURNCODE rc;
    if (textResult) {
        rc = dst->SetField(dstFieldId, text);
    } else {
        rc = dst->SetField(dstFieldId, dstType, out);
    }
    if (rc) return rc;
    // The destination is read back so that the trace shows what the record really holds, merged or
    // joined, and not just the converted input. A failed read leaves that text empty and doesn't
    // affect the result.
    if (g_bEnableLog) {
        CString from, to;
        GetFieldDataForDebug(srcType, *value, from);
        const tagRFIELD* written = nullptr;
        RFIELDTYPE writtenType{};
        if (dst->GetField(dstFieldId, writtenType, written) == RRET_SUCCESS && written)
            GetFieldDataForDebug(writtenType, *written, to);
        QS_TRACE(5, "Exit CRSyncEngine::TransferLinkData - SrcFldData - %s , DstFldData - %s\n", from.GetString(),
                 to.GetString());
    }
    return RRET_SUCCESS;
}

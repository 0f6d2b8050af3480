// The download component "WebFetch.WebFetcher": an in-process COM object
// that fetches a web page with the files it refers to into a folder.
//
// Its interface IWebFetcher derives from IDispatch; callers bind to its
// table of operations, so the order of the slots below is the contract
// (0-2 IUnknown, 3-6 IDispatch, then 7-20). Every operation returns an
// HRESULT; a negative one is a failure.
//
// DownloadPage and DownloadPageEx are synchronous: they return when the
// page is complete or has failed, calling the idle callback often in
// between (the caller pumps its messages there and may set Cancel). The
// folder then holds "index.htm" (the page) and, when some file of the page
// could not be fetched, "index.ini" whose section [Errors] lists them. The
// component writes only into the folder it is given, under names it makes
// itself from the files' names.
//
// Plain HTTP/1.0 without TLS; with UseProxy set, every request goes to
// ProxyAddress:ProxyPort with the absolute address.
//
// For tests, the environment variable QS_WEBFETCH_MODE chooses a fault:
// "fail" (DownloadPage fails, DownloadPageEx works), "failall" (both
// fail), "empty" (an empty index.htm), "errors" (an [Errors] entry is
// listed even when every file came), "slow" (each download waits 20 s,
// calling the idle callback, unless cancelled).
#pragma once

#include "win/com.h"

namespace webfetch {

constexpr const char* kProgId = "WebFetch.WebFetcher";
// {427D852E-B12E-11D2-9581-00105AE05C5D}
constexpr win::CLSID kClsid{0x427D852E, 0xB12E, 0x11D2, {0x95, 0x81, 0x00, 0x10, 0x5A, 0xE0, 0x5C, 0x5D}};

using IdleCallback = win::DWORD (*)();

// The automation slots every dual interface starts with (not served here).
struct IDispatch : win::IUnknown {
    static constexpr win::IID kIid{0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
    virtual win::HRESULT GetTypeInfoCount(win::UINT* count) = 0;
    virtual win::HRESULT GetTypeInfo(win::UINT index, win::DWORD lcid, void** info) = 0;
    virtual win::HRESULT GetIDsOfNames(const win::IID& riid, win::LPOLESTR* names, win::UINT count,
                                       win::DWORD lcid, win::LONG* ids) = 0;
    virtual win::HRESULT Invoke(win::LONG id, const win::IID& riid, win::DWORD lcid, win::WORD flags,
                                void* params, void* result, void* excepInfo, win::UINT* argErr) = 0;

protected:
    ~IDispatch() = default;
};

struct IWebFetcher : IDispatch {
    static constexpr win::IID kIid{0x427D852D, 0xB12E, 0x11D2, {0x95, 0x81, 0x00, 0x10, 0x5A, 0xE0, 0x5C, 0x5D}};
    virtual win::HRESULT get_TempFolder(win::BSTR* folder) = 0;                  // 7
    virtual win::HRESULT put_TempFolder(win::BSTR folder) = 0;                   // 8
    virtual win::HRESULT DownloadPage(win::BSTR url, win::BSTR folder) = 0;      // 9
    virtual win::HRESULT get_ErrorText(win::BSTR* text) = 0;                     // 10
    virtual win::HRESULT get_Cancel(win::LONG* cancel) = 0;                      // 11
    virtual win::HRESULT put_Cancel(win::LONG cancel) = 0;                       // 12
    virtual win::HRESULT get_ProxyAddress(win::BSTR* address) = 0;               // 13
    virtual win::HRESULT put_ProxyAddress(win::BSTR address) = 0;                // 14
    virtual win::HRESULT get_ProxyPort(win::LONG* port) = 0;                     // 15
    virtual win::HRESULT put_ProxyPort(win::LONG port) = 0;                      // 16
    virtual win::HRESULT get_UseProxy(win::LONG* use) = 0;                       // 17
    virtual win::HRESULT put_UseProxy(win::LONG use) = 0;                        // 18
    virtual win::HRESULT SetIdleCallback(IdleCallback callback) = 0;             // 19
    virtual win::HRESULT DownloadPageEx(win::BSTR url, win::BSTR folder) = 0;    // 20

protected:
    ~IWebFetcher() = default;
};

}  // namespace webfetch

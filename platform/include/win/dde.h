// Dynamic data exchange: named services, conversations on a topic, and
// synchronous request and poke transactions, between the threads and
// processes of one suite root.
//
// An instance (DdeInitialize) belongs to the thread that made it: it gets
// a hidden window of the window layer there, and every callback of the
// instance runs on that thread from its message loop, also while one of
// the thread's own transactions waits for its answer (so a partner may
// poke us while we wait for its reply to our request). Every call on an
// instance, its conversations and its transactions is made on that thread.
//
// A service registered with DdeNameService is listed in the root's service
// directory (<runtime folder>/dde, one file per instance window); names
// are compared without regard to case. DdeConnect finds the service there
// and asks its instance; the server's callback accepts or refuses.
//
// Transactions travel as WM_COPYDATA sent between the two instance
// windows: the bytes (item, data) are copied, each frame is bounded
// (kMaxDdeString, kMaxDdeData) and checked field by field, and only the
// window that is the conversation's partner, owned by the process that
// really sent the message (the window layer hears only the same user), is
// served. A malformed or oversized frame is refused without a callback.
//
// String handles are process-wide and case-insensitive: two handles made
// from texts that differ only in letter case are the same handle.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "win/types.h"

namespace win {

struct HSZ__;
using HSZ = HSZ__*;
struct HCONV__;
using HCONV = HCONV__*;
struct HDDEDATA__;
using HDDEDATA = HDDEDATA__*;

struct CONVCONTEXT;
using PCONVCONTEXT = CONVCONTEXT*;

// Callback: type, format, conversation, two string handles, data and two
// extra words. For XTYP_CONNECT and XTYP_CONNECT_CONFIRM hsz1 is the topic
// and hsz2 the service; for XTYP_REQUEST and XTYP_POKE hsz1 is the topic
// and hsz2 the item.
using PFNCALLBACK = HDDEDATA (*)(UINT type, UINT fmt, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                                 ULONG_PTR data1, ULONG_PTR data2);

constexpr UINT CF_TEXT = 1;
constexpr int CP_WINANSI = 1004;

// Transaction types.
constexpr UINT XTYPF_NOBLOCK = 0x0002;
constexpr UINT XCLASS_BOOL = 0x1000;
constexpr UINT XCLASS_DATA = 0x2000;
constexpr UINT XCLASS_FLAGS = 0x4000;
constexpr UINT XCLASS_NOTIFICATION = 0x8000;
constexpr UINT XTYP_CONNECT = 0x0060 | XCLASS_BOOL | XTYPF_NOBLOCK;
constexpr UINT XTYP_CONNECT_CONFIRM = 0x0070 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
constexpr UINT XTYP_DISCONNECT = 0x00C0 | XCLASS_NOTIFICATION | XTYPF_NOBLOCK;
constexpr UINT XTYP_POKE = 0x0090 | XCLASS_FLAGS;
constexpr UINT XTYP_REQUEST = 0x00B0 | XCLASS_DATA;

// Answers of a poke.
constexpr UINT DDE_FACK = 0x8000;
constexpr UINT DDE_FBUSY = 0x4000;
constexpr UINT DDE_FNOTPROCESSED = 0x0000;

// DdeNameService.
constexpr UINT DNS_REGISTER = 0x0001;
constexpr UINT DNS_UNREGISTER = 0x0002;

// DdeInitialize flags (kept; a client-only instance cannot register).
constexpr DWORD APPCLASS_STANDARD = 0x00000000;
constexpr DWORD APPCMD_CLIENTONLY = 0x00000010;

// DdeCreateDataHandle: the application keeps the handle after returning it.
constexpr UINT HDATA_APPOWNED = 0x0001;

constexpr DWORD TIMEOUT_ASYNC = 0xFFFFFFFF;  // refused: only synchronous transactions exist

// Error codes (DdeGetLastError).
constexpr UINT DMLERR_NO_ERROR = 0;
constexpr UINT DMLERR_BUSY = 0x4001;
constexpr UINT DMLERR_DATAACKTIMEOUT = 0x4002;
constexpr UINT DMLERR_DLL_NOT_INITIALIZED = 0x4003;
constexpr UINT DMLERR_DLL_USAGE = 0x4004;
constexpr UINT DMLERR_INVALIDPARAMETER = 0x4006;
constexpr UINT DMLERR_MEMORY_ERROR = 0x4008;
constexpr UINT DMLERR_NOTPROCESSED = 0x4009;
constexpr UINT DMLERR_NO_CONV_ESTABLISHED = 0x400A;
constexpr UINT DMLERR_POKEACKTIMEOUT = 0x400B;
constexpr UINT DMLERR_SERVER_DIED = 0x400E;
constexpr UINT DMLERR_SYS_ERROR = 0x400F;

// Bounds of what one transaction carries.
constexpr DWORD kMaxDdeString = 4096;      // bytes of a service, topic or item name
constexpr DWORD kMaxDdeData = 64 * 1024;   // bytes of a transaction's data

// Makes an instance on the calling thread: *instance gets its id (it must
// be 0 on entry). DMLERR_NO_ERROR or an error code.
UINT DdeInitialize(DWORD* instance, PFNCALLBACK callback, DWORD flags, DWORD reserved);
// Ends every conversation of the instance (partners get XTYP_DISCONNECT),
// withdraws its services and frees it. On the instance's thread.
BOOL DdeUninitialize(DWORD instance);
UINT DdeGetLastError(DWORD instance);

HSZ DdeCreateStringHandle(DWORD instance, LPCSTR text, int codePage);
BOOL DdeFreeStringHandle(DWORD instance, HSZ hsz);
// Keeps a handle given to a callback beyond the callback's return.
BOOL DdeKeepStringHandle(DWORD instance, HSZ hsz);
// Copies the text (at most size-1 bytes and a NUL) and returns its length;
// with a null buffer only the length. 0 for an unknown handle.
DWORD DdeQueryString(DWORD instance, HSZ hsz, LPSTR buffer, DWORD size, int codePage);
// 0 when equal (without regard to case), -1 or 1 otherwise.
int DdeCmpStringHandles(HSZ a, HSZ b);

// DNS_REGISTER or DNS_UNREGISTER the service hsz1; a non-zero answer on success.
HDDEDATA DdeNameService(DWORD instance, HSZ hsz1, HSZ hsz2, UINT command);

// Opens a conversation with the service on the topic; null with
// DMLERR_NO_CONV_ESTABLISHED when no server of that service accepts.
HCONV DdeConnect(DWORD instance, HSZ service, HSZ topic, PCONVCONTEXT context);
// Ends the conversation; the partner gets XTYP_DISCONNECT.
BOOL DdeDisconnect(HCONV conv);

// XTYP_REQUEST: the data the server answers (the caller frees it), or
// null (no data, time-out, partner gone). XTYP_POKE: the data (cbData
// bytes, or the handle's when cbData is (DWORD)-1) goes with the item;
// non-null when the server acknowledged with DDE_FACK. *result gets the
// server's answer flags. Waits at most timeoutMs, serving the thread's
// incoming messages and callbacks meanwhile.
HDDEDATA DdeClientTransaction(LPBYTE data, DWORD cbData, HCONV conv, HSZ item, UINT fmt, UINT type,
                              DWORD timeoutMs, DWORD* result);

// Data handles: cb bytes of src, placed at offset off in a new handle.
HDDEDATA DdeCreateDataHandle(DWORD instance, LPBYTE src, DWORD cb, DWORD off, HSZ item, UINT fmt,
                             UINT flags);
// Copies at most size bytes from offset off; the whole size with a null buffer.
DWORD DdeGetData(HDDEDATA data, LPBYTE dst, DWORD size, DWORD off);
LPBYTE DdeAccessData(HDDEDATA data, DWORD* size);
BOOL DdeUnaccessData(HDDEDATA data);
BOOL DdeFreeDataHandle(HDDEDATA data);

}  // namespace win

namespace plat::dde {

// One transaction frame as it travels between two instance windows.
enum class Op : uint16_t { Connect = 1, Request = 2, Data = 3, Poke = 4, Disconnect = 5 };

struct Frame {
    Op op = Op::Connect;
    uint32_t conv = 0;  // the receiver's conversation id (Connect: the sender's)
    uint32_t txn = 0;   // request and its data
    uint32_t fmt = 0;
    std::string first;   // Connect: service; Request, Data, Poke: item
    std::string second;  // Connect: topic
    std::string data;    // Data, Poke
};

// The tag in dwData of every WM_COPYDATA carrying a frame.
constexpr uintptr_t kCopyDataTag = 0x51444445;  // "QDDE"

std::string EncodeFrame(const Frame& frame);
// False for anything but one whole, well-formed frame within the bounds.
bool DecodeFrame(const void* bytes, size_t size, Frame* frame);

}  // namespace plat::dde

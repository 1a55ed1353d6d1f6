// The Windows Runtime interfaces of the system's media overlay (System Media Transport Controls)
// that the program uses, declared here because the cross-compiler's headers do not carry them.
// Identifiers, method order and enumeration values are those of the Windows SDK (windows.media.h,
// windows.storage.streams.h, systemmediatransportcontrolsinterop.h); a method the program never
// calls keeps its place with the SDK's signature so the table stays in step.
#pragma once

#include <windows.h>
#include <eventtoken.h>
#include <hstring.h>
#include <inspectable.h>

namespace kovrix::smtc {

// The fixed int base matters: these values cross the binary interface by value in
// put_PlaybackStatus and through a pointer in get_PlaybackStatus, so a narrower base would let the
// callee write past the variable.
enum class PlaybackStatus : int { Closed = 0, Changing = 1, Stopped = 2, Playing = 3, Paused = 4 };
// Selects which property set of the display updater applies; Music goes with get_MusicProperties.
enum class PlaybackType : int { Unknown = 0, Music = 1, Video = 2, Image = 3 };
// get_Button lets the system write straight into a variable of this type, so a value outside the
// list can arrive and a switch over it needs a path for that.
enum class Button : int {
  Play = 0,
  Pause = 1,
  Stop = 2,
  Record = 3,
  FastForward = 4,
  Rewind = 5,
  Next = 6,
  Previous = 7,
  ChannelUp = 8,
  ChannelDown = 9,
};

// {ddb0472d-c911-4a1f-86d9-dc3d71a95f5a}
inline constexpr GUID kIidInterop = {0xddb0472d, 0xc911, 0x4a1f, {0x86, 0xd9, 0xdc, 0x3d, 0x71, 0xa9, 0x5f, 0x5a}};
// {99fa3ff4-1742-42a6-902e-087d41f965ec}
inline constexpr GUID kIidControls = {0x99fa3ff4, 0x1742, 0x42a6, {0x90, 0x2e, 0x08, 0x7d, 0x41, 0xf9, 0x65, 0xec}};
// {b7f47116-a56f-4dc8-9e11-92031f4a87c2}
inline constexpr GUID kIidButtonArgs = {0xb7f47116, 0xa56f, 0x4dc8, {0x9e, 0x11, 0x92, 0x03, 0x1f, 0x4a, 0x87, 0xc2}};
// TypedEventHandler<SystemMediaTransportControls, SystemMediaTransportControlsButtonPressedEventArgs>
// {0557e996-7b23-5bae-aa81-ea0d671143a4}
inline constexpr GUID kIidButtonHandler = {0x0557e996, 0x7b23, 0x5bae, {0xaa, 0x81, 0xea, 0x0d, 0x67, 0x11, 0x43, 0xa4}};
// {6bbf0c59-d0a0-4d26-92a0-f978e1d18e7b}
inline constexpr GUID kIidMusicProperties = {0x6bbf0c59, 0xd0a0, 0x4d26, {0x92, 0xa0, 0xf9, 0x78, 0xe1, 0xd1, 0x8e, 0x7b}};
// {00368462-97d3-44b9-b00f-008afcefaf18}
inline constexpr GUID kIidMusicProperties2 = {0x00368462, 0x97d3, 0x44b9, {0xb0, 0x0f, 0x00, 0x8a, 0xfc, 0xef, 0xaf, 0x18}};
// {857309dc-3fbf-4e7d-986f-ef3b1a07a964}
inline constexpr GUID kIidStreamReferenceStatics = {0x857309dc, 0x3fbf, 0x4e7d, {0x98, 0x6f, 0xef, 0x3b, 0x1a, 0x07, 0xa9, 0x64}};
// {905a0fe1-bc53-11df-8c49-001e4fc686da}
inline constexpr GUID kIidRandomAccessStream = {0x905a0fe1, 0xbc53, 0x11df, {0x8c, 0x49, 0x00, 0x1e, 0x4f, 0xc6, 0x86, 0xda}};
// {94ea2b94-e9cc-49e0-c0ff-ee64ca8f5b90}
inline constexpr GUID kIidAgileObject = {0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};

// Activation takes a runtime class name as an HSTRING, so this literal has to be wrapped in one
// first.
inline constexpr const wchar_t* kControlsClass = L"Windows.Media.SystemMediaTransportControls";
inline constexpr const wchar_t* kStreamReferenceClass = L"Windows.Storage.Streams.RandomAccessStreamReference";

// Belongs to the activation factory of kControlsClass, not to a controls object: a desktop program
// has a window handle instead of a CoreWindow and gets its controls through here.
struct ISystemMediaTransportControlsInterop : IInspectable {
  // riid must match the pointer type behind controls: kIidControls for an
  // ISystemMediaTransportControls*. The void** hides a mismatch from the compiler. On success the
  // caller owns one reference.
  virtual HRESULT STDMETHODCALLTYPE GetForWindow(HWND app_window, REFIID riid, void** controls) = 0;
};

// An HSTRING from a getter belongs to the caller, who frees it with WindowsDeleteString; one
// passed to a setter stays the caller's to free.
struct IMusicDisplayProperties : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Title(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Title(HSTRING value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AlbumArtist(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AlbumArtist(HSTRING value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Artist(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Artist(HSTRING value) = 0;
};

// A separate interface on the same object, not an extension of the first table: reach it with
// QueryInterface and kIidMusicProperties2. A cast would call the title methods instead, as both
// tables start their own methods at slot 6.
struct IMusicDisplayProperties2 : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_AlbumTitle(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AlbumTitle(HSTRING value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_TrackNumber(UINT32* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_TrackNumber(UINT32 value) = 0;
  // Interface pointers all have one size, so IInspectable can hold the place of the collection
  // type without declaring it.
  virtual HRESULT STDMETHODCALLTYPE get_Genres(IInspectable** value) = 0;
};

// Changes made through this object and its property sets are only staged until Update is called.
// The type has to be set before the matching properties are filled in.
struct ISystemMediaTransportControlsDisplayUpdater : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Type(PlaybackType* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Type(PlaybackType value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_AppMediaId(HSTRING* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_AppMediaId(HSTRING value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Thumbnail(IInspectable** value) = 0;
  // Takes the stream reference as CreateFromStream returned it. The parameter type is looser than
  // what the callee expects, so the compiler will not stop an unrelated object.
  virtual HRESULT STDMETHODCALLTYPE put_Thumbnail(IInspectable* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_MusicProperties(IMusicDisplayProperties** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_VideoProperties(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ImageProperties(IInspectable** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE CopyFromFileAsync(PlaybackType type, IInspectable* source,
                                                      IInspectable** operation) = 0;
  // Also resets the type, so put_Type is needed again before new music properties.
  virtual HRESULT STDMETHODCALLTYPE ClearAll() = 0;
  virtual HRESULT STDMETHODCALLTYPE Update() = 0;
};

struct ISystemMediaTransportControlsButtonPressedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Button(Button* value) = 0;
};

// Declared ahead because Invoke names the controls as its sender while add_ButtonPressed below
// takes the handler, so each type refers to the other.
struct ISystemMediaTransportControls;

// TypedEventHandler<SystemMediaTransportControls, SystemMediaTransportControlsButtonPressedEventArgs>:
// a delegate, so IUnknown and Invoke only.
struct IButtonPressedHandler : IUnknown {
  // Sits at slot 3, right after the three IUnknown methods; deriving the handler from IInspectable
  // would push it to slot 6 and the system would call the wrong function. The system may call it
  // on a thread other than the window's. Both pointers are borrowed for the call, so keeping one
  // longer takes an AddRef.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ISystemMediaTransportControls* sender,
                                           ISystemMediaTransportControlsButtonPressedEventArgs* args) = 0;
};

// Slots count from 0: IUnknown takes 0 to 2, IInspectable 3 to 5, so get_PlaybackStatus is 6 and
// add_ButtonPressed is 32. Removing or swapping any line shifts the calls after it without a
// compile error.
struct ISystemMediaTransportControls : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_PlaybackStatus(PlaybackStatus* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_PlaybackStatus(PlaybackStatus value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_DisplayUpdater(ISystemMediaTransportControlsDisplayUpdater** value) = 0;
  // An int stands in for the sound level enumeration, which has the same size.
  virtual HRESULT STDMETHODCALLTYPE get_SoundLevel(int* value) = 0;
  // The lower-case boolean is one byte, unlike the four-byte BOOL; mixing them up in a getter
  // leaves three bytes unset.
  virtual HRESULT STDMETHODCALLTYPE get_IsEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsEnabled(boolean value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPlayEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsPlayEnabled(boolean value) = 0;
  // Stop precedes Pause here, and Previous precedes Next further down, the reverse of their order
  // in Button; do not line the two up.
  virtual HRESULT STDMETHODCALLTYPE get_IsStopEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsStopEnabled(boolean value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPauseEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsPauseEnabled(boolean value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRecordEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsRecordEnabled(boolean value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsFastForwardEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsFastForwardEnabled(boolean value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsRewindEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsRewindEnabled(boolean value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsPreviousEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsPreviousEnabled(boolean value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsNextEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsNextEnabled(boolean value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsChannelUpEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsChannelUpEnabled(boolean value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_IsChannelDownEnabled(boolean* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsChannelDownEnabled(boolean value) = 0;
  // The token written here is the only way to detach this handler later, so it must be kept until
  // remove_ButtonPressed.
  virtual HRESULT STDMETHODCALLTYPE add_ButtonPressed(IButtonPressedHandler* handler,
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ButtonPressed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PropertyChanged(IUnknown* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PropertyChanged(EventRegistrationToken token) = 0;
};

// Windows.Storage.Streams.RandomAccessStreamReference's statics.
struct IRandomAccessStreamReferenceStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateFromFile(IInspectable* file, IInspectable** reference) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateFromUri(IInspectable* uri, IInspectable** reference) = 0;
  // Expects a random-access stream, such as one CreateRandomAccessStreamOnFile returns for
  // kIidRandomAccessStream; the resulting reference is what put_Thumbnail accepts.
  virtual HRESULT STDMETHODCALLTYPE CreateFromStream(IInspectable* stream, IInspectable** reference) = 0;
};

}  // namespace kovrix::smtc

// shcore.dll (Windows 8 and later): a random-access stream over a file, opened synchronously.
extern "C" __declspec(dllimport) HRESULT WINAPI CreateRandomAccessStreamOnFile(PCWSTR path, DWORD access_mode,
                                                                                REFIID riid, void** stream);

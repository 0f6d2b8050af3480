// English texts of the web clip add-on (ClipPanel).
#include "win/resources.h"

namespace {

// Ids count only within their own module: 102 is a different text in the table of qslDask. No text
// here has a format field, so each can be shown as it stands. 126 is for a page that failed as a
// whole, 127 for one that was stored without some of its files.
const plat::StringResource kStrings[] = {
    {102, "Start Web AddOn automatically when the browser starts."},
    {103, "VPC Web AddOn Options"},
    {104, "URL :"},
    {105, "&Download"},
    {107, "&Netscape Navigator"},
    {108, "Cancel"},
    {111, "&Help"},
    {112, "Current Browser"},
    {113, "&Options"},
    {114, "&Close"},
    {115, "OK"},
    {116, "&Internet Explorer"},
    {118, "VPC Web AddOn"},
    {119, "click Download to clip the latest page of browser screen"},
    {120, "Proxy Settings"},
    {121, "&Address:"},
    {122, "&Port:"},
    {123, "&Use Proxy Server"},
    {124, "&Stop"},
    {125, "Downloading..."},
    {126, "The page could not be downloaded."},
    {127, "The page was stored, but some of its files could not be downloaded."},
    {128, "The Internet library is not selected for the device. Select it in the options first."},
    {129, "The download component cannot be used. The program ends."},
    {130, "No language module can be loaded."},
    {131, "Restart the browser so that the Web AddOn receives its pages."},
    {132, "The browser did not accept the registration. Quit the Web AddOn?"},
};

}  // namespace

// Hands over the table, which is local to this file; a text added above needs no change here.
QS_STRING_RESOURCES(kStrings);

#pragma once

#include <QString>

// Fixed in the shipped program; a test builds the window with its own values.
struct Settings
{
    QString VideoSiteRoot;     // "http://" and the host in lower case, no trailing slash
    QString ProductWebAddress; // shown by the web-address label
    QString MakerWebAddress;   // opened by a click on it
};

Settings shippedSettings();

// True when the text begins with the site root, the letters A to Z of the text compared in
// lower case and every other character unchanged.
bool passesSiteRootTest(const QString& text, const Settings& settings);

// The start of a watch-page address, for the user to complete with the video's identifier.
QString pagePrefix(const Settings& settings);

#include "ui/Settings.h"

#include "core/TextRules.h"

Settings shippedSettings()
{
    // The product has no web site yet; ".example" names are reserved and reach nobody.
    return {QStringLiteral("http://www.youtube.com"), QStringLiteral("www.ozmira.example"),
            QStringLiteral("http://www.ozmira.example/")};
}

bool passesSiteRootTest(const QString& text, const Settings& settings)
{
    const QString& root = settings.VideoSiteRoot;
    return text.size() >= root.size() && lowerAsciiLetters(text.left(root.size())) == root;
}

QString pagePrefix(const Settings& settings)
{
    return settings.VideoSiteRoot + QStringLiteral("/watch?v=");
}

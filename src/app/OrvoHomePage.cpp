/*
 * A web view that logs the outcome of each page load, at debug level with URL and title on success
 * and as a warning with the URL on failure.
 */
#include "app/OrvoHomePage.h"

#include "app/OrvoAppLogging.h"
#include "env/OrvoFunctionTrace.h"

OrvoHomePage::OrvoHomePage()
{
    connect(this, &QWebEngineView::loadFinished, this, &OrvoHomePage::onLoadFinished);
}

OrvoHomePage::~OrvoHomePage() = default;

void OrvoHomePage::onLoadFinished(bool ok)
{
    if (ok)
        ORVO_TRACE_DEBUG(lcOrvoApp) << "page loaded" << url().toString() << title();
    else
        ORVO_TRACE_WARNING(lcOrvoApp) << "page not loaded" << url().toString();
}

// A generic Qt plugin that the life-cycle tests load into the unchanged program through
// QT_QPA_GENERIC_PLUGINS; it only starts a ScreenProbe.

#include "screen_probe.h"

#include <QGenericPlugin>

class ScreenProbePlugin final : public QGenericPlugin {
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "screen_probe.json")
public:
    QObject *create(const QString &key, const QString &) override
    {
        if (key.compare(QLatin1String("vellumixprobe"), Qt::CaseInsensitive) != 0)
            return nullptr;
        return new ScreenProbe(qEnvironmentVariable("VELLUMIX_PROBE_REPORT"), qEnvironmentVariable("VELLUMIX_PROBE_SCREENSHOTS"));
    }
};

#include "screen_probe_plugin.moc"

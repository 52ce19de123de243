#include "updater/msi_builder.hpp"

#include <fstream>

#include "support/files.hpp"
#include "support/process.hpp"

namespace merivane::updater::testing {

Result<std::string> build_msi(const std::filesystem::path& folder, const MsiOptions& options) {
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "payload.txt") << "payload of " << options.version << "\n";
    std::ofstream(folder / "product.wxs") << R"(<?xml version="1.0" encoding="utf-8"?>
<Wix xmlns="http://schemas.microsoft.com/wix/2006/wi">
  <Product Id="*" Name="Merivane" Language="1033" Version=")" << options.version
                                          << R"(" Manufacturer="Merivane" UpgradeCode=")" << options.upgrade_code << R"(">
    <Package InstallerVersion="500" Compressed="yes" InstallScope="perUser"/>
    <Media Id="1" Cabinet="product.cab" EmbedCab="yes"/>
    <Directory Id="TARGETDIR" Name="SourceDir">
      <Directory Id="LocalAppDataFolder">
        <Directory Id="INSTALLDIR" Name="Merivane">
          <Component Id="Main" Guid="*">
            <File Id="payload" Source="payload.txt"/>
          </Component>
        </Directory>
      </Directory>
    </Directory>
    <Feature Id="Complete" Level="1"><ComponentRef Id="Main"/></Feature>
  </Product>
</Wix>
)";
    process::Launch launch;
    launch.program = "/usr/bin/wixl";
    auto out = folder / "product.msi";
    launch.args = {"-a", options.arch, "-o", out.string(), (folder / "product.wxs").string()};
    launch.env = {"PATH=/usr/bin:/bin"};
    launch.output = folder / "wixl.log";
    TRY(process::run(launch, std::chrono::seconds(60)));
    return files::read_text(out);
}

} // namespace merivane::updater::testing

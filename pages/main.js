import { $, on } from "@sciter";

const native = Window.this.nativeInterface;
let canInstall = false;

function formatSpaceSize(size) {
  if (size < 1024) return `${size}B`;
  if (size < 1048576) return `${(size / 1024).toFixed(1)}KB`;
  if (size < 1073741824) return `${(size / 1048576).toFixed(1)}MB`;
  return `${(size / 1073741824).toFixed(1)}GB`;
}

function speedText(speed) {
  if (speed > 1048576) return `${(speed / 1048576).toFixed(2)}MB/s`;
  if (speed > 1024) return `${(speed / 1024).toFixed(2)}KB/s`;
  return "";
}

function show(panel) {
  for (const id of ["chooseDiv", "progressDiv", "finishDiv"]) $(`#${id}`).hidden = id !== panel;
}

function refreshInstallButton() {
  $("#chooseNext").state.disabled = !(canInstall && $("#policy").checked);
}

function message(title, text, buttons) {
  return Window.this.modal({ url: "dialog.htm", alignment: -8, parameters: { title, message: text, buttons } });
}

globalThis.updateDownloadProgress = (percent, speed) => {
  if (percent >= 0 && percent <= 100) {
    $("#progressTitle").textContent = "下载中，请稍等...";
    $("#pro").value = percent;
    $("#progValue").textContent = `${percent}%`;
    $("#progSpeed").textContent = speedText(speed);
  } else if (percent === -1) {
    $("#progSpeed").textContent = "0KB/s";
  }
};
globalThis.updateInstallProgress = (percent) => {
  if (percent < 0 || percent > 100) return;
  $("#progressTitle").textContent = "安装中，请稍等...";
  $("#pro").value = percent;
  $("#progValue").textContent = `${percent}%`;
  $("#progSpeed").textContent = "";
};
globalThis.onInstallFinish = () => show("finishDiv");
// Native code calls this on a page loaded anew (a reload) during an installation, before the progress.
globalThis.showProgressPanel = () => show("progressDiv");
globalThis.setDiskSpace = (freeSize, spaceEnough) => {
  canInstall = spaceEnough;
  const text = formatSpaceSize(freeSize);
  if (spaceEnough) {
    $("#availableSpace").textContent = text;
    $("#availableSpace").style.color = "#FFFFFF";
    $("#availableCaption").style.color = "#999999";
  } else {
    $("#availableSpace").textContent = `${text} 磁盘空间不足`;
    $("#availableSpace").style.color = "#FF3D3D";
    $("#availableCaption").style.color = "#FF3D3D";
  }
  refreshInstallButton();
};
globalThis.setPackageSpace = (packageSize) => {
  $("#requiredSpace").textContent = formatSpaceSize(packageSize);
};
globalThis.showConfirmReconnect = async () => {
  globalThis.updateDownloadProgress(-1, 0);
  const answer = await message("网络丢失", "网络连接中断请重试下载安装", ["退出", "重试安装"]);
  await native.responseReconnect(answer === true);
  if (answer !== true) {
    await native.cancelInstall();
    Window.this.close();
  } else {
    $("#progressTitle").textContent = "重试中，请稍等...";
  }
};
globalThis.showReconnectting = () => {};
globalThis.closeReconnectDlg = () => {};
globalThis.onCheckFileErr = async () => {
  const answer = await message("错误", "抱歉文件检测失败，请重新下载。", ["取消", "確定"]);
  await native.reStartInstall(answer === true);
  Window.this.close();
};
globalThis.pathIsInvalid = async (popWnd) => {
  if (popWnd) {
    await message("错误", "目标文件夹创建失败，请重新下载。", ["確定"]);
    return;
  }
  $("#availableSpace").textContent = "0GB 路径错误";
  $("#availableSpace").style.color = "#FF3D3D";
  $("#availableCaption").style.color = "#FF3D3D";
  canInstall = false;
  refreshInstallButton();
};
globalThis.configServerInvalid = async () => {
  const answer = await message("错误", "获取配置信息失败，请稍后重试。", ["退出", "重试"]);
  if (answer !== true) Window.this.close();
  else await native.selectDirectory($("#edit").value);
};
// The install worker gave up (the setup program, the archive or the disk failed): the progress panel keeps
// the reason in red and a box says what happened; nothing is left to do but leave.
globalThis.showInstallFailed = async (reason) => {
  const text = String(reason ?? "").trim() || "安装过程中发生错误";
  show("progressDiv");
  $("#progressDiv").classList.add("failed");
  $("#progressTitle").textContent = `安装失败：${text}`;
  $("#progSpeed").textContent = "";
  await message("安装失败", `${text}，请稍后重新运行安装程序。`, ["退出安装"]);
  Window.this.close();
};

on("change", "#policy", refreshInstallButton);
// The dialect reports every edit of a text box as a change; the browser calls that "input".
on("input", "#edit", () => native.selectDirectory($("#edit").value));
on("click", "#change", async () => {
  const url = await Window.this.selectFolder();
  let folder = unescape(decodeURI(String(url ?? "").substring(7)));
  if (!folder) return;
  folder += folder.endsWith("\\") || folder.endsWith("/") ? "Tessalune" : "\\Tessalune";
  folder = folder.replaceAll("/", "\\");
  $("#edit").value = folder;
  await native.selectDirectory(folder);
});
on("click", "#minimize", () => Window.this.minimize?.());
on("click", "#chooseNext", async () => {
  if (await native.startInstall($("#edit").value)) show("progressDiv");
});
on("click", "#finishLaunch", async () => {
  Window.this.close();
  await native.lanuchPlatform($("#lanuch").checked, $("#shortcut").checked, "Tessalune");
});
on("click", "#close", async () => {
  if (!$("#finishDiv").hidden) {
    await native.closeInstaller($("#shortcut").checked, "Tessalune");
    Window.this.close();
    return;
  }
  if ($("#progressDiv").classList.contains("failed")) {
    Window.this.close();
    return;
  }
  if ((await Window.this.modal({ url: "dialog.htm", alignment: -8 })) === true) {
    await native.cancelInstall();
    Window.this.close();
  }
});
on("ready", () => {
  $("#policy").focus();
  setTimeout(() => native.selectDirectory($("#edit").value), 1000);
});

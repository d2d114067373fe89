// The QQ scan runner: drives the QQ connector package's QR binding and
// reports each step as one JSON line on standard output.
import { pathToFileURL } from 'node:url';

const SCAN_LINK = /^(https?|mqqapi|qqbot):\/\//i;

function emit(obj) {
  process.stdout.write(JSON.stringify(obj) + '\n');
}

export function errorText(error, fallback) {
  if (error && typeof error === 'object' && error.message) return String(error.message);
  if (error !== undefined && error !== null && String(error)) return String(error);
  return fallback;
}

// Null when the link can be scanned, else the failure message.
export function refusedLink(link) {
  if (SCAN_LINK.test(link)) return null;
  return 'QQ connector 返回的不是可扫码授权链接，而是内部字符串：' + link.slice(0, 24) + '...';
}

async function main() {
  const { startQrConnect } = await import('@tencent-connect/qqbot-connector');
  const { default: QRCode } = await import('qrcode');
  let stop = null;
  const exitSoon = (code) => setTimeout(() => process.exit(code), 80);
  const onSignal = () => {
    try {
      if (typeof stop === 'function') stop();
    } catch {}
    process.exit(0);
  };
  process.on('SIGTERM', onSignal);
  process.on('SIGINT', onSignal);
  try {
    stop = startQrConnect({
      onQrDisplayed: async (raw) => {
        const link = String(raw ?? '').trim();
        const refused = refusedLink(link);
        if (refused) {
          emit({ type: 'failure', message: refused });
          exitSoon(1);
          return;
        }
        let dataUrl = '';
        try {
          dataUrl = await QRCode.toDataURL(link, { width: 240, margin: 1 });
        } catch (e) {
          emit({ type: 'warning', message: errorText(e, '二维码生成失败') });
        }
        emit({ type: 'qr', url: link, dataUrl });
      },
      onQrExpired: () => emit({ type: 'expired' }),
      onSuccess: (credentials) => {
        emit({ type: 'success', credentials });
        exitSoon(0);
      },
      onFailure: (error) => {
        emit({ type: 'failure', message: errorText(error, '扫码绑定失败') });
        exitSoon(1);
      },
    }, { displayQrCodeToConsole: false });
  } catch (e) {
    emit({ type: 'failure', message: errorText(e, '扫码服务启动失败') });
    process.exit(1);
  }
}

if (process.argv[1] && import.meta.url === pathToFileURL(process.argv[1]).href) main();

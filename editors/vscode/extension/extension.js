// The VS Code extension: starts diagpipe-lsp with the diagpipe settings and
// leaves the rest to the language client (diagnostics, progress, and the
// server's diagpipe.build and diagpipe.cancel commands).
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client = null;

// The settings the server takes, from the workspace's configuration.
function serverSettings(config) {
    const settings = {};
    for (const name of ['command', 'runOn', 'pathMap', 'encoding', 'maxPerFile']) {
        const value = config.get(name);
        if (value !== undefined && !(Array.isArray(value) && value.length === 0)) settings[name] = value;
    }
    return settings;
}

function serverOptions(config) {
    return { command: config.get('serverPath', 'diagpipe-lsp'), args: [] };
}

async function activate(context) {
    const config = vscode.workspace.getConfiguration('diagpipe');
    client = new LanguageClient('diagpipe', 'diagpipe', serverOptions(config), {
        documentSelector: [{ scheme: 'file' }],
        initializationOptions: { diagpipe: serverSettings(config) },
        synchronize: { configurationSection: 'diagpipe' },
    });
    context.subscriptions.push(client);
    await client.start();
}

function deactivate() {
    return client === null ? undefined : client.stop();
}

module.exports = { activate, deactivate, serverSettings, serverOptions };

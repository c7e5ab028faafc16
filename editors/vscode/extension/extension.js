// The VS Code extension: starts diagpipe-lsp with the diagpipe settings and
// leaves the rest to the language client (diagnostics, progress, and the
// server's diagpipe.build and diagpipe.cancel commands).
const vscode = require('vscode');
const { LanguageClient } = require('vscode-languageclient/node');

let client = null;

// Where a user's value of a setting can stand; the manifest's default is none.
const setScopes = ['globalValue', 'workspaceValue', 'workspaceFolderValue', 'globalLanguageValue',
                   'workspaceLanguageValue', 'workspaceFolderLanguageValue'];

// The settings the server takes that the user set, in any scope.  Those left
// at the manifest's defaults are the server's to choose: the build command
// has none, and its empty list, handed over, would be a wrong setting.
function serverSettings(config) {
    const settings = {};
    for (const name of ['command', 'runOn', 'pathMap', 'encoding', 'maxPerFile']) {
        const seen = config.inspect(name);
        if (seen !== undefined && setScopes.some((scope) => seen[scope] !== undefined))
            settings[name] = config.get(name);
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
    });
    context.subscriptions.push(client);
    // A change hands over the settings the user set, not the whole section
    // with its defaults, which the client's own synchronisation would send.
    context.subscriptions.push(vscode.workspace.onDidChangeConfiguration((event) => {
        if (client !== null && event.affectsConfiguration('diagpipe')) {
            const settings = serverSettings(vscode.workspace.getConfiguration('diagpipe'));
            client.sendNotification('workspace/didChangeConfiguration', { settings: { diagpipe: settings } });
        }
    }));
    await client.start();
}

function deactivate() {
    return client === null ? undefined : client.stop();
}

module.exports = { activate, deactivate, serverSettings, serverOptions };

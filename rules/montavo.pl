% Built-in rule base of Montavo.
%
% The host loads this text as the source "Built in 0", and the rule sources
% the user lists after it (the default configuration first) as files; see
% docs/rules.md for the whole contract.
%
% Settings come only from the configuration sources loaded after this text
% (rule_configuration/1..11, fixed_*).

% ---------------------------------------------------------------------------
% Extension points and configuration
% ---------------------------------------------------------------------------

% The predicates the rules are built from.  A later source adds clauses to
% them; one that means to replace the built-in clauses says so with
% :- replace_rules(Name/Arity).
:- dynamic add_camera_rule/4, mult_camera_rule/4, person_rule/4, model_rule/4,
	output_rule/6, output_rule_order/1, import_kind/1, import_event/3.
:- multifile add_camera_rule/4, mult_camera_rule/4, person_rule/4, model_rule/4,
	output_rule/6, output_rule_order/1, import_kind/1, import_event/3.
:- discontiguous add_camera_rule/4, mult_camera_rule/4, person_rule/4, model_rule/4,
	output_rule/6, output_rule_order/1, import_kind/1, import_event/3.

extension_point(add_camera_rule/4).
extension_point(mult_camera_rule/4).
extension_point(person_rule/4).
extension_point(model_rule/4).
extension_point(output_rule/6).
extension_point(output_rule_order/1).
extension_point(import_kind/1).
extension_point(import_event/3).

% The configuration facts.  A clause of a later source replaces the clauses
% that earlier sources gave for its key (the predicate and its first argument)
% and leaves every other key alone.
:- dynamic rule_configuration/1, rule_configuration/2, rule_configuration/3,
	rule_configuration/4, rule_configuration/5, rule_configuration/6,
	rule_configuration/7, rule_configuration/8, rule_configuration/9,
	rule_configuration/10, rule_configuration/11, fixed_parent_camera/2,
	fixed_person_translate/2, fixed_visible/3, fixed_visibility_regarding_state/4.
:- multifile rule_configuration/1, rule_configuration/2, rule_configuration/3,
	rule_configuration/4, rule_configuration/5, rule_configuration/6,
	rule_configuration/7, rule_configuration/8, rule_configuration/9,
	rule_configuration/10, rule_configuration/11, fixed_parent_camera/2,
	fixed_person_translate/2, fixed_visible/3, fixed_visibility_regarding_state/4.
:- discontiguous rule_configuration/1, rule_configuration/2, rule_configuration/3,
	rule_configuration/4, rule_configuration/5, rule_configuration/6,
	rule_configuration/7, rule_configuration/8, rule_configuration/9,
	rule_configuration/10, rule_configuration/11, fixed_parent_camera/2,
	fixed_person_translate/2, fixed_visible/3, fixed_visibility_regarding_state/4.

configuration_predicate(rule_configuration/N) :-
	between(1, 11, N).
configuration_predicate(fixed_parent_camera/2).
configuration_predicate(fixed_person_translate/2).
configuration_predicate(fixed_visible/3).
configuration_predicate(fixed_visibility_regarding_state/4).

% The values the user may change while the system runs: the host's value (a
% slider) wins over the configured one.  Configurations written before this
% lived here carry the same clauses; those copies are dropped as they load.
:- dynamic rule_configuration_dynamic/2, rule_configuration_dynamic/3.
:- multifile rule_configuration_dynamic/2, rule_configuration_dynamic/3.
rule_configuration_dynamic(Key, Value) :-
	rule_configuration_user(Key, Value).
rule_configuration_dynamic(Key, Value) :-
	rule_configuration(Key, Value),
	\+ rule_configuration_user(Key, _).
rule_configuration_dynamic(Key, Item, Value) :-
	rule_configuration_user(Key, Item, Value).
rule_configuration_dynamic(Key, Item, Value) :-
	rule_configuration(Key, Item, Value),
	\+ rule_configuration_user(Key, Item, _).
:- dynamic rule_configuration_user/2, rule_configuration_user/3.

% Which source set a key, kept for montavo-cli rules.
:- dynamic configured_by/2, replaced_by/2.

%!	replace_rules(+Name/Arity) is det.
%
%	Directive of a rule source: the clauses that earlier sources gave the
%	extension point Name/Arity are removed, and the source's own clauses
%	stand alone.

replace_rules(Name/Arity) :-
	( extension_point(Name/Arity) -> true
	; throw(error(domain_error(extension_point, Name/Arity), replace_rules/1)) ),
	loading_source(Source),
	functor(Head, Name, Arity),
	erase_clauses_of_others(Head, Source),
	retractall(replaced_by(Name/Arity, _)),
	assertz(replaced_by(Name/Arity, Source)).

loading_source(Source) :-
	( prolog_load_context(source, Source0) -> Source = Source0 ; Source = none ).

erase_clauses_of_others(Head, Source) :-
	forall(( clause(Head, _, Ref), \+ clause_property(Ref, source(Source)) ),
		erase(Ref)).

configuration_key(Head, Template) :-
	functor(Head, Name, Arity),
	configuration_predicate(Name/Arity),
	functor(Template, Name, Arity),
	arg(1, Head, Key),
	( atomic(Key) -> arg(1, Template, Key) ; true ).

% A configuration clause: the key's clauses of earlier sources go (the clause
% itself is added as usual: the expansion fails).  A copy of a clause that is
% already there is dropped.
load_configuration_clause(Head, _, Source, _) :-
	configuration_key(Head, Template),
	!,
	erase_clauses_of_others(Template, Source),
	arg(1, Template, Key),
	functor(Template, Name, Arity),
	retractall(configured_by(key(Name/Arity, Key), _)),
	assertz(configured_by(key(Name/Arity, Key), Source)),
	fail.
load_configuration_clause(Head, Clause, _, []) :-
	functor(Head, rule_configuration_dynamic, _),
	( Clause = (_ :- Body) -> true ; Body = true ),
	\+ \+ ( clause(Head, Body0), (Head :- Body0) =@= (Head :- Body) ).

:- multifile user:term_expansion/2.
:- dynamic user:term_expansion/2.
user:term_expansion(Clause, Expanded) :-
	prolog_load_context(module, user),
	prolog_load_context(source, Source),
	( Clause = (Head :- _) -> true ; Head = Clause ),
	callable(Head),
	user:load_configuration_clause(Head, Clause, Source, Expanded).

% ---------------------------------------------------------------------------
% The parts of the rule base
% ---------------------------------------------------------------------------

:- use_module(montavo_base).
:- use_module(montavo_import).
:- use_module(montavo_persons).
:- use_module(montavo_history).
:- use_module(montavo_camera_rules).
:- use_module(montavo_model).
:- use_module(montavo_virtual).
:- use_module(montavo_choice).
:- use_module(montavo_output).
:- use_module(montavo_entry).

% The console tools come along when the rules are loaded from a console.
:- if(\+ current_module(montavo_host)).
:- use_module(montavo_tools).
:- endif.
